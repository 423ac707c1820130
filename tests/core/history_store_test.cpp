// The calibration history in its database: what a record keeps, the import of a folder history, the
// records the database refuses to rewrite and check() finds rewritten, several processes writing at
// once or killed mid-record, and a server that cannot be reached or goes away. The PostgreSQL cases
// run when KV_TEST_POSTGRES is set: ctest runs them under pg_virtualenv, on a server of their own.
#include "core/record/history_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <set>

namespace kv {
namespace {

CalibrationTexts texts(int seed) {
    CalibrationTexts t;
    t.col = {"10", "20", "70", "120", "170"};
    t.row = {"100", "75", "65", "50", "25", "0"};
    for (int k = 0; k < 30; ++k)
        t.matrix[k] = QString::number((seed + k) % 256);
    t.delay = seed % 2 ? "2.5" : "3";
    t.active = "Yes";
    return t;
}

HistoryEntry entry(qint64 timeMs, const QString& operation, const QString& result, int seed,
                   const QString& unit = {}) {
    HistoryEntry e;
    e = {timeMs,
         operation,
         result,
         "kestrovar-link 1.0.0",
         "/dev/ttyUSB0",
         "/dev/serial/by-id/usb-X",
         "A1\tB2%",
         unit,
         {},
         {},
         texts(seed)};
    return e;
}

const bool kPostgres = !qEnvironmentVariableIsEmpty("KV_TEST_POSTGRES");

// Runs SQL as the database's owner, beside the store: what an administrator or an intruder does.
// `value` gets the first value the last statement answers.
QString sql(const QString& location, const QStringList& statements, QString* value = nullptr) {
    static int n = 0;
    const QString name = QStringLiteral("test-%1").arg(++n);
    QString error;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(location.startsWith("postgres") ? "QPSQL" : "QSQLITE", name);
        if (location.startsWith("postgres")) {
            db.setDatabaseName(location.mid(location.lastIndexOf('/') + 1));
        } else {
            db.setDatabaseName(QDir::cleanPath(location) + "/history.db");
        }
        if (!db.open()) {
            error = db.lastError().text();
        }
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (error.isEmpty() && !query.exec(statement)) {
                error = query.lastError().databaseText();
            }
            if (value && query.next()) {
                *value = query.value(0).toString();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A fresh database on the test's server, as a location.
QString freshPostgres(const QString& name) {
    EXPECT_EQ(sql("postgresql:///postgres", {"DROP DATABASE IF EXISTS " + name, "CREATE DATABASE " + name}),
              "");
    return "postgresql:///" + name;
}

// The locations a case runs on: an SQLite folder (written with a trailing slash), and PostgreSQL.
std::vector<QString> locations(const QTemporaryDir& dir, const QString& name) {
    std::vector<QString> where{dir.path() + "/history/"};
    if (kPostgres) {
        where.push_back(freshPostgres(name));
    }
    return where;
}

// Runs `count` appends in another process of this test program; its stdout names each record kept.
QProcess* startWriter(const QString& location, int count, const QString& unit, const QString& home = {}) {
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_HISTORY_WRITER", QStringLiteral("%1|%2|%3").arg(count).arg(unit, location));
    if (!home.isEmpty()) {
        env.insert("HOME", home);
    }
    process->setProcessEnvironment(env);
    process->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HistoryWriter.*"});
    return process;
}

TEST(HistoryWriter, AppendsWhenRunAsAChild) {
    const QStringList job = qEnvironmentVariable("KV_HISTORY_WRITER").split('|');
    if (job.size() < 3) {
        GTEST_SKIP() << "the child of the writer tests";
    }
    HistoryStore store(job.mid(2).join('|'));
    for (int i = 0; i < job[0].toInt(); ++i) {
        const HistoryStore::Appended a =
            store.append(entry(1796803200000 + i, "load", "received", i, job[1]));
        std::printf("%s\n", qPrintable(a.error.isEmpty() ? a.id : "error: " + a.error));
        std::fflush(stdout);
    }
}

TEST(HistoryStore, KeepsEveryFieldListsNewestFirstWithSameAsAndOneUnit) {
    QTemporaryDir dir;
    for (const QString& location : locations(dir, "kv_fields")) {
        SCOPED_TRACE(location.toStdString());
        HistoryStore store(location);
        const qint64 t0 = 1796803200000;  // 2026-12-09 08:00:00 UTC
        HistoryEntry first = entry(t0, "load", "received", 1, "KV-0042");
        first.operatorName = "jürgen";
        first.host = "BENCH-7";
        const HistoryStore::Appended a = store.append(first);
        const HistoryStore::Appended b = store.append(entry(t0 + 1250, "save-sent", "no read-back", 2));
        const HistoryStore::Appended c =
            store.append(entry(t0 + 1250, "save-sent", "no read-back", 1, "KV-0042"));
        for (const auto& appended : {a, b, c})
            EXPECT_TRUE(appended.error.isEmpty()) << appended.error.toStdString();
        EXPECT_EQ(a.id, "20261209T080000.000Z_load_received");
        EXPECT_EQ(b.id, "20261209T080001.250Z_save-sent_no+read-back");
        EXPECT_EQ(c.id, "20261209T080001.250Z_save-sent_no+read-back_2");
        EXPECT_EQ(store.calibrationFile(a.id), calibrationFileContent(texts(1)));
        // The same record has the same hash on every platform, whichever SHA-256 the build uses.
        QString hash;
        EXPECT_EQ(sql(location, {"SELECT hash FROM calibration_records WHERE id = '" + a.id + "'"}, &hash),
                  "");
        if (!location.startsWith("postgresql:")) {  // a server's record also covers its database user
            EXPECT_EQ(hash, "003d3d769054c1a6ece01a543b5d0f511a0334a77b04f972b4c6f3e93f4b5b08");
        }

        const std::vector<HistoryRecord> records = store.records();
        std::vector<std::pair<QString, QString>> listed;  // id, same as
        for (const HistoryRecord& r : records)
            listed.emplace_back(r.id, r.sameAsId);
        EXPECT_EQ(listed, (std::vector<std::pair<QString, QString>>{{c.id, a.id}, {b.id, ""}, {a.id, ""}}));
        const HistoryEntry& kept = records[0].entry;
        const HistoryEntry given = entry(t0 + 1250, "save-sent", "no read-back", 1, "KV-0042");
        EXPECT_EQ(
            QStringList({kept.operation, kept.result, kept.program, kept.portPath, kept.adapterName,
                         kept.adapterSerial, kept.unit, kept.host}),
            QStringList({given.operation, given.result, given.program, given.portPath, given.adapterName,
                         given.adapterSerial, given.unit, QSysInfo::machineHostName()}));
        EXPECT_FALSE(kept.operatorName.isEmpty());
        EXPECT_EQ(kept.timeMs, t0 + 1250);
        EXPECT_EQ(records[0].databaseUser.isEmpty(), !location.startsWith("postgres"));
        EXPECT_EQ(store.records("KV-0042").size(), 2u);
        EXPECT_TRUE(store.records("KV-0043").empty());
        if (!location.startsWith("postgres")) {  // the folder removed under the running program
#ifdef Q_OS_WIN
            // Windows does not remove a file a program holds open: the history stays whole.
            EXPECT_FALSE(QDir(location).removeRecursively());
            EXPECT_TRUE(store.append(entry(t0, "load", "received", 1)).error.isEmpty());
            EXPECT_EQ(HistoryStore(location).records().size(), 4u);
#else
            ASSERT_TRUE(QDir(location).removeRecursively());
            EXPECT_TRUE(store.append(entry(t0, "load", "received", 1)).error.isEmpty());
            EXPECT_EQ(HistoryStore(location).records().size(), 1u);
#endif
        }
    }
}

// A folder history of the earlier kind: index lines (with their SHA-1 checksum) and .cal files.
QByteArray indexLine(const QString& id, qint64 timeMs, const QString& program, const QByteArray& cal) {
    QByteArray escapedCal = cal;
    escapedCal.replace("\r", "%0D").replace("\n", "%0A");
    QByteArray line = "kvh1\t" + id.toUtf8() + '\t' + QByteArray::number(timeMs) +
                      "\t2026-12-09T09:00:00.000+01:00\t" + "load\treceived\t" + program.toUtf8() +
                      "\t/dev/ttyUSB1\tby-id/usb-Y\tS%0942\t" + escapedCal;
    return line + '\t' + QCryptographicHash::hash(line, QCryptographicHash::Sha1).toHex().left(8) + '\n';
}

TEST(HistoryStore, AFolderHistoryIsImportedWholeOnFirstUseAndItsFilesStay) {
    QTemporaryDir dir;
    const QString ids[] = {"20261209T080000.000Z_load_received", "20261209T080001.000Z_load_received",
                           "20261209T080002.000Z_save-sent_no+read-back"};
    QFile index(dir.filePath("index.txt"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(indexLine(ids[0], 1796803200000, "kestrovar-link 1.0.0", calibrationFileContent(texts(0))));
    index.write(indexLine(ids[1], 1796803201000, "kestrovar-cli 1.0.0", calibrationFileContent(texts(1))));
    index.write("kvh1\t" + ids[2].toUtf8() + "\t17968");  // torn by a crash: the record lists from its .cal
    index.close();
    for (int i : {0, 2}) {  // the second record's .cal is gone; its line still holds the values
        QFile cal(dir.filePath(ids[i] + ".cal"));
        ASSERT_TRUE(cal.open(QIODevice::WriteOnly));
        // The third with the line ends of an editor that writes LF, as the earlier readers took it.
        QByteArray content = calibrationFileContent(texts(i));
        cal.write(i == 2 ? content.replace("\r\n", "\n") : content);
    }

    HistoryStore store(dir.path() + "/");
    const std::vector<HistoryRecord> records = store.records();
    ASSERT_EQ(records.size(), 3u);
    const QString programs[] = {"kestrovar-link 1.0.0", "kestrovar-cli 1.0.0", ""};
    for (int i = 0; i < 3; ++i) {
        const HistoryRecord& r = records[std::size_t(2 - i)];
        EXPECT_EQ(r.id, ids[i]);
        EXPECT_EQ(r.entry.timeMs, 1796803200000 + i * 1000);
        EXPECT_EQ(r.entry.operation, i == 2 ? "save-sent" : "load");
        EXPECT_EQ(r.entry.result, i == 2 ? "no read-back" : "received");
        EXPECT_EQ(r.entry.program, programs[i]);
        EXPECT_EQ(r.entry.portPath, i == 2 ? "" : "/dev/ttyUSB1");
        EXPECT_EQ(r.entry.adapterSerial, i == 2 ? "" : "S\t42");
        EXPECT_FALSE(r.damaged) << r.damage.toStdString();
        EXPECT_EQ(store.calibrationFile(r.id), calibrationFileContent(texts(i)));
    }
    std::vector<HistoryProblem> problems;
    QString error;
    EXPECT_TRUE(store.check(&problems, &error) && problems.empty());
    EXPECT_TRUE(QFile::exists(dir.filePath("index.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath(ids[0] + ".cal")));
    // Imported once: a second program finds the database and takes nothing again.
    EXPECT_TRUE(HistoryStore(dir.path()).append(entry(1796803300000, "load", "received", 5)).error.isEmpty());
    EXPECT_EQ(HistoryStore(dir.path()).records().size(), 4u);
}

// A history the programs kept before schema version 2: upgraded in place on first use, its records
// still holding under their own rule and followed by new ones; a schema version that is no version
// is refused.
TEST(HistoryStore, AHistoryOfSchemaVersionOneIsUpgradedInPlaceAndAGarbageVersionRefused) {
    QFile fixture(KV_SOURCE_DIR "/tests/core/data/history-schema-1.sql");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QStringList statements = QString::fromUtf8(fixture.readAll()).split(";\n", Qt::SkipEmptyParts);
    statements.first() = statements.first().section('\n', 2);  // its comment
    for (const char* version : {"1", "abc", "0"}) {
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        ASSERT_EQ(sql(dir.path(),
                      statements +
                          QStringList{QStringLiteral("UPDATE history_meta SET value = '%1'").arg(version)}),
                  "");
        HistoryStore store(dir.path());
        std::vector<HistoryProblem> problems;
        HistoryCheck checked;
        QString error;
        if (QString(version) != "1") {
            EXPECT_FALSE(store.check(&problems, &error));
            EXPECT_EQ(error, QStringLiteral("the history database \"%1\" cannot be read: its schema version "
                                            "\"%2\" is not a version")
                                 .arg(QDir::toNativeSeparators(dir.path()), version));
            continue;
        }
        const QString third = store.append(entry(1796803300000, "load", "received", 3)).id;
        ASSERT_FALSE(third.isEmpty());
        EXPECT_TRUE(store.check(&problems, &error, &checked) && problems.empty()) << error.toStdString();
        EXPECT_EQ(checked.records, 3u);
        EXPECT_EQ(checked.newestId, third);
        EXPECT_EQ(store.records("KV-0042").size(), 2u);
        EXPECT_NE(sql(dir.path(), {"DELETE FROM history_meta"}).indexOf("cannot be changed or removed"), -1);
        // The older records' own rule still finds a change.
        ASSERT_EQ(sql(dir.path(), {"DROP TRIGGER calibration_records_no_update",
                                   "UPDATE calibration_records SET host = 'bench2' WHERE seq = 1"}),
                  "");
        EXPECT_TRUE(store.check(&problems, &error));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].id + ' ' + problems[0].what,
                  "20261209T080000.000Z_load_received has been changed since it was kept");
    }
}

TEST(HistoryStore, TheDatabaseRefusesRewritesAndCheckNamesEveryRewrittenRecord) {
    struct Case {
        const char* name;
        QStringList statements;   // %1 to %4: the four records' ids
        QString refusal;          // what the guards say to the first statement; "": it passes them
        QStringList problems;     // what check() names once the guards are dropped; %h: the newest hash
        const char* engine = "";  // "sqlite" or "postgres" when only one has the case
    };
    const QString follow = "a calibration record must follow the newest record";
    const QString noChange = "calibration records cannot be changed or removed";
    const QString copyOf2 =
        "INSERT INTO calibration_records (seq, id, time_ms, operation, result, program, port, "
        "adapter, adapter_serial, unit, operator, host, cal, prev_hash, hash, chain) SELECT %1, "
        "id || 'x', time_ms, operation, result, program, port, adapter, adapter_serial, unit, "
        "operator, host, cal, %2, hash, chain FROM calibration_records WHERE id = '%3'";
    // clang-format off
    const Case cases[] = {
        {"intact", {}, "", {}},
        {"a value changed", {"UPDATE calibration_records SET unit = 'KV-9' WHERE id = '%2'"}, noChange,
         {"%2 has been changed since it was kept"}},
        {"the database user changed", {"UPDATE calibration_records SET db_user = 'mallory' WHERE id = '%2'"},
         noChange, {"%2 has been changed since it was kept"}, "postgres"},
        {"a record removed", {"DELETE FROM calibration_records WHERE id = '%2'"}, noChange,
         {"%3 follows a record that has been removed"}},
        {"the newest record removed", {"DELETE FROM calibration_records WHERE id = '%4'"}, noChange,
         {"the records kept after %3 have been removed: the history held 4 records, the newest with hash %h"}},
        {"every record removed", {"DELETE FROM calibration_records"}, noChange,
         {"every record has been removed: the history held 4 records, the newest with hash %h"}},
        {"a row before the first", {QString(copyOf2).arg("0", "''", "%2")}, follow,
         {"%2x was not kept by the programs: it has been inserted"}},
        {"a row with the largest seq", {QString(copyOf2).arg("9223372036854775807", "prev_hash", "%2")}, follow,
         {"%2x was not kept by the programs: it has been inserted"}},
        {"two records swapped", {"UPDATE calibration_records SET seq = -2 WHERE seq = 2",
                                 "UPDATE calibration_records SET seq = 2 WHERE seq = 3",
                                 "UPDATE calibration_records SET seq = 3 WHERE seq = -2"}, noChange,
         {"%3 has been moved out of its place among the records",
          "%2 has been moved out of its place among the records"}},
        // Refused, and nothing to find afterwards.
        {"a record replaced", {"INSERT OR REPLACE INTO calibration_records SELECT 5, id, time_ms, operation, result, "
                               "program, port, adapter, adapter_serial, 'KV-9', operator, host, cal, "
                               "(SELECT hash FROM history_head), hash, chain FROM calibration_records WHERE id = '%2'"},
         noChange, {}, "sqlite"},
        {"the schema version removed", {"DELETE FROM history_meta"}, noChange, {}},
        {"the schema version replaced", {"INSERT OR REPLACE INTO history_meta VALUES ('schema_version', '2')"},
         noChange, {}, "sqlite"},
        {"the head set back", {"UPDATE history_head SET records = 3, seq = 3, hash = (SELECT prev_hash FROM "
                               "calibration_records WHERE id = '%4')"},
         "the head of the calibration records only follows them", {}},
        {"the head removed", {"DELETE FROM history_head"}, noChange, {}},
    };
    // clang-format on
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        for (QString location : locations(dir, QStringLiteral("kv_check%1").arg(n++))) {
            const bool pg = location.startsWith("postgres");
            if (*c.engine && (QString(c.engine) == "postgres") != pg) {
                continue;
            }
            SCOPED_TRACE(c.name + (" in " + location.toStdString()));
            if (!pg) {
                location += QString::number(n);
            }
            HistoryStore store(location);
            QStringList ids{""};
            for (int i = 0; i < 4; ++i)
                ids << store.append(entry(1796803200000 + i * 1000, "load", "received", i)).id;
            std::vector<HistoryProblem> problems{{"x", "y"}};
            HistoryCheck before;
            QString error;
            EXPECT_TRUE(store.check(&problems, &error, &before)) << error.toStdString();
            EXPECT_TRUE(problems.empty());
            EXPECT_EQ(before.records, 4u);
            EXPECT_EQ(before.newestId, ids[4]);
            auto named = [&](QString text) {
                for (int i = 1; i <= 4; ++i)
                    text.replace(QStringLiteral("%%1").arg(i), ids[i]);
                return text.replace("%h", before.newestHash.left(12));
            };
            if (c.statements.isEmpty()) {
                continue;
            }
            QStringList statements;
            for (const QString& statement : c.statements)
                statements << named(statement);
            EXPECT_NE(sql(location, statements).indexOf(c.refusal), -1)
                << sql(location, statements).toStdString();
            // A refused statement leaves every record readable, intact and followed by the next one.
            EXPECT_TRUE(store.append(entry(1796803300000, "load", "received", 9)).error.isEmpty());
            ASSERT_TRUE(store.check(&problems, &error)) << error.toStdString();
            EXPECT_TRUE(problems.empty());
            if (c.problems.isEmpty()) {
                continue;
            }
            ASSERT_NE(sql(location, {"DELETE FROM calibration_records WHERE seq = 5"}).indexOf(noChange), -1);
            const QStringList dropTriggers =
                pg ? QStringList{"ALTER TABLE calibration_records DISABLE TRIGGER USER",
                                 "DELETE FROM calibration_records WHERE seq = 5",
                                 "ALTER TABLE history_head DISABLE TRIGGER USER",
                                 "UPDATE history_head SET records = 4, seq = 4, hash = '" +
                                     before.newestHash + "'"}
                   : QStringList{
                         "DROP TRIGGER calibration_records_no_update",
                         "DROP TRIGGER calibration_records_no_delete",
                         "DROP TRIGGER calibration_records_follow",
                         "DROP TRIGGER calibration_records_advance",
                         "DELETE FROM calibration_records WHERE seq = 5",
                         "DROP TRIGGER history_head_follow",
                         "UPDATE history_head SET records = 4, seq = 4, hash = '" + before.newestHash + "'"};
            ASSERT_EQ(sql(location, dropTriggers + statements), "");
            ASSERT_TRUE(store.check(&problems, &error)) << error.toStdString();
            QStringList found;
            for (const HistoryProblem& p : problems)
                found << (p.id.isEmpty() ? p.what : p.id + ' ' + p.what);
            QStringList expected;
            for (const QString& problem : c.problems)
                expected << named(problem);
            EXPECT_EQ(found, expected);
            // The window lists the same records as damaged.
            for (const HistoryRecord& r : store.records())
                EXPECT_EQ(
                    r.damaged,
                    found.filter(QRegularExpression("^" + QRegularExpression::escape(r.id) + " ")).size() ==
                        1)
                    << r.id.toStdString();
        }
    }
}

TEST(HistoryStore, EightProcessesAtOnceLoseNothingAndAKilledOneLeavesWholeRecords) {
    QTemporaryDir dir;
    for (const QString& location : locations(dir, "kv_writers")) {
        SCOPED_TRACE(location.toStdString());
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back(
                startWriter(location, 25, QStringLiteral("KV-%1").arg(i), dir.filePath("home%1").arg(i)));
        std::set<QString> kept;
        for (auto& w : writers) {
            ASSERT_TRUE(w->waitForFinished(60000));
            for (const QByteArray& line : w->readAllStandardOutput().split('\n'))
                if (line.startsWith("2026"))
                    kept.insert(QString::fromUtf8(line));
        }
        EXPECT_EQ(kept.size(), 200u);
        HistoryStore store(location);
        EXPECT_EQ(store.records().size(), 200u);

        // kill -9 at moments spread over the writing: every record kept is whole, none is half there.
        for (int delayMs : {30, 90, 170}) {
            std::unique_ptr<QProcess> victim(startWriter(location, 1000, "KV-killed"));
            ASSERT_TRUE(victim->waitForStarted());
            victim->waitForFinished(delayMs);
            victim->kill();  // SIGKILL; TerminateProcess on Windows
            victim->waitForFinished();
        }
        std::vector<HistoryProblem> problems;
        QString error;
        ASSERT_TRUE(store.check(&problems, &error)) << error.toStdString();
        EXPECT_TRUE(problems.empty());
        for (const HistoryRecord& r : store.records("KV-killed"))
            EXPECT_FALSE(r.damaged) << r.id.toStdString();
    }
}

TEST(HistoryStore, AnUnreachableOrUnwritableHistoryGivesOneReason) {
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    struct Case {
        QString location;
        QString error;  // the start of the reason
    };
    const Case cases[] = {
        {dir.filePath("file/history/"), "the history folder \"" +
                                            QDir::toNativeSeparators(dir.filePath("file/history")) +
                                            "\" could not be created"},
#ifdef Q_OS_WIN  // the Windows build has no PostgreSQL driver
        {"postgresql://tech:s3cret@127.0.0.1:1/kv?connect_timeout=2",
         "the Qt SQL driver QPSQL is not installed"},
#else
        {"postgresql://tech:s3cret@127.0.0.1:1/kv?connect_timeout=2",
         "the history database postgresql://tech@127.0.0.1:1/kv?connect_timeout=2 cannot be reached: "},
#endif
    };
    for (const Case& c : cases) {
        HistoryStore store(c.location);
        const HistoryStore::Appended appended = store.append(entry(1796803200000, "load", "received", 1));
        EXPECT_TRUE(appended.id.isEmpty());
        EXPECT_TRUE(appended.error.startsWith(c.error)) << appended.error.toStdString();
        EXPECT_FALSE(appended.error.contains("s3cret"));
        EXPECT_TRUE(store.records().empty());
    }
}

// Reading where there is no history makes none and says so; a location no history can be at, or a
// record whose tag or operator's name holds a line break, is refused before anything is made.
TEST(HistoryStore, ReadingWhereThereIsNoHistoryMakesNoneAndSaysSo) {
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString none = "there is no calibration history in ";
    std::vector<std::pair<QString, QString>> cases = {
        // the location, what check() says
        {dir.filePath("missing/"), none + '"' + QDir::toNativeSeparators(dir.filePath("missing")) + '"'},
        {dir.filePath("file/"),
         none + '"' + QDir::toNativeSeparators(dir.filePath("file")) + "\": it is a file, not a folder"},
        {"postgresq://alice:S3cret@host/kv",
         "the history location's scheme \"postgresq://\" is not known: a "
         "history is a folder or a postgresql:// (or postgres://) URI"},
        {"postgresql://alice:S3cret@host/kv?application_name=a;b",
         "a ';' in the URI's application_name cannot be handed to PostgreSQL"},
    };
    if (kPostgres) {
        freshPostgres("kv_none");
        cases.push_back(
            {"POSTGRESQL:///kv_none", none + "POSTGRESQL:///kv_none: the database holds no records"});
    }
    for (const auto& [location, said] : cases) {
        std::vector<HistoryProblem> problems;
        QString error;
        EXPECT_FALSE(HistoryStore(location).check(&problems, &error));
        EXPECT_EQ(error, said);
        EXPECT_FALSE(HistoryStore(location).shownLocation().contains("S3cret"));
    }
    HistoryEntry tagged = entry(1796803200000, "load", "received", 1, "KV-1\nKV-2");
    EXPECT_TRUE(HistoryStore("kept").append(tagged).error.endsWith("its unit tag holds a control character"));
    tagged.unit = "KV-1";
    tagged.operatorName = "alice\u2028bob";
    EXPECT_TRUE(
        HistoryStore("kept").append(tagged).error.endsWith("its operator's name holds a control character"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file"});
    if (kPostgres) {  // nothing made on the server either; the scheme in any case, a ';' in a name kept
        EXPECT_TRUE(sql("postgresql:///kv_none", {"SELECT 1 FROM history_meta"}).contains("does not exist"));
        sql("postgresql:///postgres", {"DROP DATABASE IF EXISTS \"kv;semi\"", "CREATE DATABASE \"kv;semi\""});
        EXPECT_EQ(
            HistoryStore("POSTGRES:///kv%3Bsemi").append(entry(1796803200000, "load", "received", 1)).error,
            "");
    }
    QDir::setCurrent(previous);
}

TEST(HistoryStore, OnPostgresTechniciansOnlyInsertAndReadAndASessionSurvivesTheServerGoingAway) {
    if (!kPostgres) {
        GTEST_SKIP() << "KV_TEST_POSTGRES is not set";
    }
    const QString location = freshPostgres("kv_lab");
    QFile schema(KV_SOURCE_DIR "/packaging/sql/postgresql-schema.sql");
    QFile role(KV_SOURCE_DIR "/packaging/sql/postgresql-technicians.sql");
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly) && role.open(QIODevice::ReadOnly));
    sql("postgresql:///postgres", {"DROP ROLE IF EXISTS alice", "DROP ROLE IF EXISTS kestrovar_technicians"});
    ASSERT_EQ(sql(location, {QString::fromUtf8(schema.readAll()), QString::fromUtf8(role.readAll()),
                             "CREATE ROLE alice LOGIN PASSWORD 'pw' IN ROLE kestrovar_technicians"}),
              "");

    // Two benches, each its own home, write as the technician; the server names her on every row.
    const QString asAlice = "postgresql://alice:pw@localhost/kv_lab";
    QTemporaryDir homes;
    std::unique_ptr<QProcess> a(startWriter(asAlice, 30, "KV-A", homes.filePath("a")));
    std::unique_ptr<QProcess> b(startWriter(asAlice, 30, "KV-B", homes.filePath("b")));
    ASSERT_TRUE(a->waitForFinished(60000) && b->waitForFinished(60000));
    HistoryStore store(asAlice);
    QString error;
    const std::vector<HistoryRecord> records = store.records({}, &error);
    EXPECT_EQ(records.size(), 60u) << error.toStdString() << a->readAllStandardOutput().toStdString();
    for (const HistoryRecord& r : records)
        EXPECT_EQ(r.databaseUser, "alice");
    std::vector<HistoryProblem> problems;
    EXPECT_TRUE(store.check(&problems, &error) && problems.empty());

    // Neither UPDATE nor DELETE, not even of her own rows.
    for (const char* statement :
         {"UPDATE calibration_records SET unit = 'x'", "DELETE FROM calibration_records"}) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "alice");
        db.setConnectOptions("host=localhost;dbname=kv_lab;user=alice");
        db.setPassword("pw");
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_FALSE(query.exec(statement));
        EXPECT_NE(query.lastError().databaseText().indexOf("permission denied"), -1);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("alice");
    }

    // The server drops the session that writes (as a restart does; a listing reads on one of its
    // own): the next record connects again and is kept.
    EXPECT_EQ(store.append(entry(1796803299999, "load", "received", 1, "KV-D")).error, "");
    ASSERT_EQ(sql("postgresql:///postgres",
                  {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'alice'"}),
              "");
    const HistoryStore::Appended kept = store.append(entry(1796803300000, "load", "received", 1, "KV-C"));
    EXPECT_TRUE(kept.error.isEmpty()) << kept.error.toStdString();
    EXPECT_EQ(store.records("KV-C").size(), 1u);
    // A refusal is not a lost connection: it is said, on the same session, not tried again.
    auto sessions = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "sessions");
        db.setDatabaseName("kv_lab");
        QStringList pids;
        if (db.open()) {
            QSqlQuery query("SELECT pid FROM pg_stat_activity WHERE usename = 'alice'", db);
            while (query.next())
                pids << query.value(0).toString();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("sessions");
        return pids;
    };
    const QStringList before = sessions();
    ASSERT_EQ(sql(location, {"REVOKE INSERT ON calibration_records FROM kestrovar_technicians"}), "");
    const HistoryStore::Appended refused = store.append(entry(1796803300001, "load", "received", 1, "KV-C"));
    EXPECT_TRUE(refused.error.contains("permission denied")) << refused.error.toStdString();
    EXPECT_EQ(before.size(), 1);
    EXPECT_EQ(sessions(), before);
}

#ifndef Q_OS_WIN  // a silent server made of POSIX sockets; PostgreSQL is a Linux bench's
TEST(HistoryStore, AServerThatDoesNotAnswerIsDialledOnceForSeveralRecords) {
    // A socket that takes connections and never answers, as a server behind a dead route seems to.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const QString location =
        QStringLiteral(
            "postgresql://tech@127.0.0.1:%1/kv?connect_timeout=2&sslmode=disable&gssencmode=disable")
            .arg(ntohs(address.sin_port));
    QStringList errors;
    for (int i = 0; i < 3; ++i)  // the records of one write: each from a store of its own
        errors << HistoryStore(location).append(entry(1796803200000 + i, "load", "received", i)).error;
    int dialled = 0;
    ::fcntl(silent, F_SETFL, O_NONBLOCK);
    for (int c; (c = ::accept(silent, nullptr, nullptr)) >= 0;) {
        ::close(c);
        ++dialled;
    }
    ::close(silent);
    EXPECT_EQ(dialled, 1);
    EXPECT_TRUE(errors[0].startsWith("the history database postgresql://tech@127.0.0.1:"))
        << errors[0].toStdString();
    EXPECT_EQ(errors, QStringList(3, errors[0]));
}
#endif

}  // namespace
}  // namespace kv
