// The calibration history in its database: what a record keeps, the import of a folder history, the
// records the database refuses to rewrite and check() finds rewritten, several processes writing at
// once or killed mid-record, and a server that cannot be reached or goes away. The PostgreSQL cases
// run when KV_TEST_POSTGRES is set: ctest runs them under pg_virtualenv, on a server of their own.
#include "core/history_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
QString sql(const QString& location, const QStringList& statements) {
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
        const HistoryStore::Appended a = store.append(entry(t0, "load", "received", 1, "KV-0042"));
        const HistoryStore::Appended b = store.append(entry(t0 + 1250, "save-sent", "no read-back", 2));
        const HistoryStore::Appended c =
            store.append(entry(t0 + 1250, "save-sent", "no read-back", 1, "KV-0042"));
        for (const auto& appended : {a, b, c})
            EXPECT_TRUE(appended.error.isEmpty()) << appended.error.toStdString();
        EXPECT_EQ(a.id, "20261209T080000.000Z_load_received");
        EXPECT_EQ(b.id, "20261209T080001.250Z_save-sent_no+read-back");
        EXPECT_EQ(c.id, "20261209T080001.250Z_save-sent_no+read-back_2");
        EXPECT_EQ(store.calibrationFile(a.id), calibrationFileContent(texts(1)));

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
            ASSERT_TRUE(QDir(location).removeRecursively());
            EXPECT_TRUE(store.append(entry(t0, "load", "received", 1)).error.isEmpty());
            EXPECT_EQ(HistoryStore(location).records().size(), 1u);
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
        cal.write(calibrationFileContent(texts(i)));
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
        EXPECT_EQ(store.calibrationFile(r.id), calibrationFileContent(texts(i)));
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("index.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath(ids[0] + ".cal")));
    // Imported once: a second program finds the database and takes nothing again.
    EXPECT_TRUE(HistoryStore(dir.path()).append(entry(1796803300000, "load", "received", 5)).error.isEmpty());
    EXPECT_EQ(HistoryStore(dir.path()).records().size(), 4u);
}

TEST(HistoryStore, TheDatabaseRefusesRewritesAndCheckNamesEveryRewrittenRecord) {
    struct Case {
        const char* name;
        QString statement;  // %1: the second of four records, %2: its hash
        QString problem;    // "": none
    };
    // clang-format off
    const Case cases[] = {
        {"intact", "", ""},
        {"a value changed", "UPDATE calibration_records SET unit = 'KV-9' WHERE id = '%1'",
         "%1 has been changed since it was kept"},
        {"a record removed", "DELETE FROM calibration_records WHERE id = '%1'",
         "%3 follows a record that has been removed"},
        {"a record inserted", "INSERT INTO calibration_records SELECT seq - 2, id || 'x', time_ms, operation, result, "
                              "program, port, adapter, adapter_serial, unit, operator, host, cal, 'forged', hash FROM "
                              "calibration_records WHERE id = '%1'", ""},
    };
    // clang-format on
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        for (QString location : locations(dir, QStringLiteral("kv_check%1").arg(n++))) {
            SCOPED_TRACE(c.name + (" in " + location.toStdString()));
            if (!location.startsWith("postgres")) {
                location += QString::number(n);
            }
            const bool pg = location.startsWith("postgres");
            HistoryStore store(location);
            QStringList ids;
            for (int i = 0; i < 4; ++i)
                ids << store.append(entry(1796803200000 + i * 1000, "load", "received", i)).id;
            if (c.statement.isEmpty()) {
                std::vector<HistoryProblem> problems{{"x", "y"}};
                QString error;
                EXPECT_TRUE(store.check(&problems, &error)) << error.toStdString();
                EXPECT_TRUE(problems.empty());
                continue;
            }
            const QString statement = c.statement.arg(ids[1]);
            if (!statement.startsWith("INSERT")) {
                EXPECT_NE(
                    sql(location, {statement}).indexOf("calibration records cannot be changed or removed"),
                    -1);
            }
            const QStringList dropTriggers =
                pg ? QStringList{"ALTER TABLE calibration_records DISABLE TRIGGER USER"}
                   : QStringList{"DROP TRIGGER calibration_records_no_update",
                                 "DROP TRIGGER calibration_records_no_delete"};
            ASSERT_EQ(sql(location, dropTriggers + QStringList{statement}), "");
            std::vector<HistoryProblem> problems;
            QString error;
            ASSERT_TRUE(store.check(&problems, &error)) << error.toStdString();
            const QString expected = QString(c.problem).replace("%1", ids[1]).replace("%3", ids[2]);
            QStringList found;
            for (const HistoryProblem& p : problems)
                found << p.id + ' ' + p.what;
            EXPECT_EQ(found, QStringList(expected.isEmpty()
                                             ? ids[1] + "x was not kept by the programs: it has been inserted"
                                             : expected));
            // The window lists the same record as damaged.
            for (const HistoryRecord& r : store.records())
                EXPECT_EQ(r.damaged, found.first().startsWith(r.id + ' ')) << r.id.toStdString();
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
        {"postgresql://tech:s3cret@127.0.0.1:1/kv?connect_timeout=2",
         "the history database postgresql://tech@127.0.0.1:1/kv?connect_timeout=2 cannot be reached: "},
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

    // The server drops the session: that record says why; the next one connects again.
    ASSERT_EQ(sql("postgresql:///postgres",
                  {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'alice'"}),
              "");
    const HistoryStore::Appended lost = store.append(entry(1796803300000, "load", "received", 1, "KV-C"));
    const HistoryStore::Appended again = store.append(entry(1796803300001, "load", "received", 1, "KV-C"));
    EXPECT_TRUE(lost.id.isEmpty());
    EXPECT_TRUE(
        lost.error.startsWith("the record could not be kept in postgresql://alice@localhost/kv_lab: "))
        << lost.error.toStdString();
    EXPECT_TRUE(again.error.isEmpty()) << again.error.toStdString();
    EXPECT_EQ(store.records("KV-C").size(), 1u);
}

}  // namespace
}  // namespace kv
