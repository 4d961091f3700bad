# Runs the configure-time check of the client ids (CHECK, cmake/ClientIdForms.cmake)
# with made-up ids of each form, which must be taken, and with ids of the
# wrong form, which must be refused with a line naming the setting. A normal
# build passes no ids at all, so without this a pattern that refuses every
# real id would go unseen. With SOURCE (the program's folder), SCRATCH (a
# folder to configure in) and GENERATOR, it also configures the program once
# with valid ids and once with a wrong one.
cmake_minimum_required(VERSION 3.25)

set(microsoft "12345678-9abc-def0-1234-56789abcdef0")
set(google "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com")

# Each case: name|provider|id|taken. The id is given to every edition's setting
# of that provider in turn.
set(cases
    "none given|MICROSOFT||1"
    "none given|GOOGLE||1"
    "lower-case hex digits|MICROSOFT|${microsoft}|1"
    "upper-case hex digits|MICROSOFT|ABCDEF01-2345-6789-ABCD-EF0123456789|1"
    "a project number and a key|GOOGLE|${google}|1"
    "a Google id where the Microsoft one goes|MICROSOFT|${google}|0"
    "a Microsoft id where the Google one goes|GOOGLE|${microsoft}|0"
    "in braces|MICROSOFT|{${microsoft}}|0"
    "without hyphens|MICROSOFT|123456789abcdef0123456789abcdef0|0"
    "one digit short|MICROSOFT|12345678-9abc-def0-1234-56789abcdef|0"
    "a letter past f|MICROSOFT|12345678-9abc-def0-1234-56789abcdefg|0"
    "without the suffix|GOOGLE|123456789012-abcdefghijklmnopqrstuvwxyz012345|0"
    "without the project number|GOOGLE|abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com|0"
    "an upper-case key|GOOGLE|123456789012-ABCDEFGHIJKLMNOPQRSTUVWXYZ012345.apps.googleusercontent.com|0"
    "the client secret's prefix on it|GOOGLE|GOCSPX-${google}|0"
    "with a blank before it|GOOGLE| ${google}|0"
)

set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 provider)
    list(GET fields 2 id)
    list(GET fields 3 taken)
    foreach(edition GENERAL CREW)
        set(variable ZORVIMATE_${edition}_${provider}_CLIENT_ID)
        execute_process(COMMAND ${CMAKE_COMMAND} "-D${variable}=${id}" -P ${CHECK}
            RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_VARIABLE said)
        if(taken AND NOT result EQUAL 0)
            message(SEND_ERROR "${variable}, ${name}: refused a valid id \"${id}\": ${said}")
            math(EXPR failures "${failures} + 1")
        elseif(NOT taken AND result EQUAL 0)
            message(SEND_ERROR "${variable}, ${name}: took \"${id}\"")
            math(EXPR failures "${failures} + 1")
        elseif(NOT taken AND NOT said MATCHES "${variable} is not a")
            message(SEND_ERROR "${variable}, ${name}: refused without naming the setting: ${said}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()
# The same once through a whole configure of the program, so the check is
# known to be the one the build runs: ids of both forms for both editions are
# taken, and one of the wrong form stops the configure.
if(SOURCE)
    set(scratch "${SCRATCH}")
    set(valid
        -DZORVIMATE_GENERAL_MICROSOFT_CLIENT_ID=${microsoft}
        -DZORVIMATE_GENERAL_GOOGLE_CLIENT_ID=${google}
        -DZORVIMATE_CREW_MICROSOFT_CLIENT_ID=${microsoft}
        -DZORVIMATE_CREW_GOOGLE_CLIENT_ID=${google})
    foreach(attempt valid wrong)
        file(REMOVE_RECURSE "${scratch}")
        set(ids ${valid})
        if(attempt STREQUAL "wrong")
            list(APPEND ids -DZORVIMATE_CREW_GOOGLE_CLIENT_ID=${microsoft})
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${scratch} -G ${GENERATOR}
                                -DZORVIMATE_BUILD_TESTS=OFF -DZORVIMATE_BUILD_BENCH=OFF ${ids}
            RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_VARIABLE said)
        if(attempt STREQUAL "valid" AND NOT result EQUAL 0)
            message(SEND_ERROR "configuring with valid ids failed: ${said}")
            math(EXPR failures "${failures} + 1")
        elseif(attempt STREQUAL "wrong" AND
               (result EQUAL 0 OR NOT said MATCHES "ZORVIMATE_CREW_GOOGLE_CLIENT_ID is not a Google client id"))
            message(SEND_ERROR "configuring with a Microsoft id as the Google one was not refused: ${said}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
    file(REMOVE_RECURSE "${scratch}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} client id check(s) went wrong")
endif()
