# The built kestrovar-cli: it needs neither QtGui nor QtWidgets, and against the simulated device on a
# pseudo-terminal it reads, writes with its verify, and verifies. Run with -DCLI=path -DWORK=dir.
execute_process(COMMAND readelf -d ${CLI} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${CLI} failed")
endif()
if(dynamic MATCHES "libQt6(Gui|Widgets)")
    message(FATAL_ERROR "kestrovar-cli needs ${CMAKE_MATCH_0}:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "libQt6SerialPort")
    message(FATAL_ERROR "readelf shows no Qt libraries at all:\n${dynamic}")
endif()

file(MAKE_DIRECTORY ${WORK})
set(ENV{KESTROVAR_HISTORY} ${WORK}/history)
function(cli expected)
    execute_process(COMMAND ${CLI} --simulate ${ARGN} WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
    if(NOT rc STREQUAL "${expected}")
        message(FATAL_ERROR "kestrovar-cli ${ARGN}: exit ${rc}, expected ${expected}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

cli(0 read -o unit.cal)
file(READ ${WORK}/unit.cal content HEX)
string(SUBSTRING "${content}" 0 36 start)
if(NOT start STREQUAL "31302c32302c37302c3132302c3137300d0a")  # "10,20,70,120,170\r\n"
    message(FATAL_ERROR "read -o wrote ${content}")
endif()
cli(0 verify unit.cal)
string(ASCII 13 cr)
file(WRITE ${WORK}/changed.cal
     "10,20,70,120,170${cr}\n100,75,65,50,25,0${cr}\n"
     "30,34,84,134,184,20,30,80,130,180,18,28,78,128,178,15,25,75,125,175,12,22,72,122,172,10,20,70,120,170${cr}\n"
     "2.5${cr}\nYes${cr}\n")
cli(1 verify changed.cal)
cli(0 write changed.cal)
cli(0 monitor --count 2 --json)
string(REGEX MATCHALL "\"correction_active\"" rows "${out}")
list(LENGTH rows count)
if(NOT count EQUAL 2)
    message(FATAL_ERROR "monitor --count 2 --json printed:\n${out}")
endif()

# A mistyped scheme is a usage error that makes no folder and shows no password; a tag with a line
# break is refused.
execute_process(COMMAND ${CLI} --history "postgresq://alice:S3cret@host/kv" read WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(GLOB made ${WORK}/postgres*)
if(NOT rc EQUAL 64 OR err MATCHES "S3cret" OR made)
    message(FATAL_ERROR "a mistyped scheme: exit ${rc}, ${made}\n${err}")
endif()
cli(64 --unit "a\nb" read)
# A history the user may only read is listed and checked, and nothing is written into it.
file(CHMOD ${WORK}/history PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${WORK}/history/history.db PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
set(reader "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    set(reader setpriv --reuid=65534 --regid=65534 --clear-groups)  # root may write anyway
endif()
execute_process(COMMAND ${reader} ${CLI} history RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "_write-read-back_verified")
    message(FATAL_ERROR "a read-only history: exit ${rc}\n${out}\n${err}")
endif()
file(CHMOD ${WORK}/history PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${WORK}/history/history.db PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# An empty or malformed --port is a usage error, N=PATH and COMn name Com N, lost stdout is never a
# success.
cli(64 --port= read)
cli(64 --port 17=/dev/ttyUSB0 read)
set(ENV{KESTROVAR_PORTS} 3=${WORK}/no-port)
foreach(case "69;--port;3=${WORK}/no-port;read" "69;--port;com3;read" "74;--simulate;read")
    list(POP_FRONT case expected)
    execute_process(COMMAND ${CLI} ${case} OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL expected OR (rc EQUAL 69 AND NOT err MATCHES "Com 3 \\(${WORK}/no-port\\) is not"))
        message(FATAL_ERROR "kestrovar-cli ${case}: exit ${rc}, expected ${expected}\n${err}")
    endif()
endforeach()
unset(ENV{KESTROVAR_PORTS})

# Two simulated units written at once, each line naming its port, each record its unit.
set(sims "")
set(paths "")
foreach(n 1 2)
    execute_process(COMMAND sh -c "'${SIM}' </dev/null >'${WORK}/sim${n}.txt' 2>&1 & echo $!" OUTPUT_VARIABLE pid)
    string(STRIP "${pid}" pid)
    list(APPEND sims ${pid})
    foreach(try RANGE 50)
        file(STRINGS ${WORK}/sim${n}.txt path LIMIT_COUNT 1)
        if(path MATCHES "^/dev/")
            break()
        endif()
        execute_process(COMMAND sleep 0.1)
    endforeach()
    list(APPEND paths ${path})
endforeach()
list(GET paths 0 p1)
list(GET paths 1 p2)
execute_process(COMMAND ${CLI} --port ${p1} --port ${p2} --unit line-1 --unit line-2 write changed.cal --force
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
execute_process(COMMAND ${CLI} --port ${p1} --port ${p1}/ verify changed.cal WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE twice ERROR_VARIABLE twiceErr)
execute_process(COMMAND ${CLI} history --limit 4 WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE history)
execute_process(COMMAND kill ${sims})
if(NOT rc EQUAL 0 OR NOT err MATCHES "${p1}: kestrovar-cli: changed.cal written to ${p1} and verified\n"
   OR NOT err MATCHES "${p2}: kestrovar-cli: changed.cal written to ${p2} and verified\n"
   OR NOT err MATCHES "\n2 of 2 verified\n$" OR NOT out MATCHES "^${p1}: as-found: |\n${p1}: as-found: "
   OR NOT history MATCHES "${p2}  unit line-2" OR NOT history MATCHES "${p1}  unit line-1")
    message(FATAL_ERROR "write on two ports: exit ${rc}\n${out}\n${err}\n${history}")
endif()
if(NOT twice EQUAL 64 OR NOT twiceErr MATCHES "same device")
    message(FATAL_ERROR "the same port twice: exit ${twice}\n${twiceErr}")
endif()
