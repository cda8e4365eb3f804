# Runs when ctest reads the test list: asks a test program for its cases and writes CTest entries
# into CTEST_FILE, each running SUITES consecutive suites (1 unless given) in one process, so cases
# share one process start (a sanitized start of a large test program costs over a second of CPU,
# mostly registering its globals with AddressSanitizer; hundreds of them otherwise dominate a run on
# a small machine). An entry of several suites is named "<layer.>First..Last". A crash or a hang
# still names its case: the program prints "[ RUN      ]" before each case, and ctest shows that
# output on failure.
#   orvo_write_suite_tests(EXECUTABLE <exe> PREFIX <layer.> FILTER <gtest filter>
#                          ENVIRONMENT <list> TIMEOUT <s> CTEST_FILE <file> [SUITES <n>]
#                          [ALONE <regex>] [WAITING <regex>])
# ALONE (a suite name regex) runs an entry that holds a matching suite with nothing beside it.
# Every entry asks ctest for one of two resources (scripts/test-session hands it a resource file):
# a core ("cores") for most, or a "waiting" slot for an entry whose suites all match WAITING (a
# suite name regex): those spend most of their time waiting for the client to settle, so they run
# beside the busy entries, a few per core, instead of holding a core each.
function(orvo_write_suite_tests)
    cmake_parse_arguments(ARG "" "EXECUTABLE;PREFIX;FILTER;TIMEOUT;CTEST_FILE;SUITES;ALONE;WAITING"
        "ENVIRONMENT" ${ARGN})
    if(NOT ARG_SUITES OR ARG_SUITES LESS 1)
        set(ARG_SUITES 1)
    endif()
    get_filename_component(working_dir "${ARG_EXECUTABLE}" DIRECTORY)
    # ctest reads this file without a cmake command to hand, so the variables are set here.
    foreach(assignment IN LISTS ARG_ENVIRONMENT)
        if(assignment MATCHES "^([^=]+)=(.*)$")
            set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    execute_process(
        COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${ARG_FILTER}"
        WORKING_DIRECTORY "${working_dir}"
        TIMEOUT 60
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE listing_errors
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the cases of ${ARG_EXECUTABLE} failed (${result}):\n"
            "${listing}\n${listing_errors}")
    endif()

    # The listing is "Suite." lines (a typed or value-parameterized suite adds "  # ..."), each
    # followed by its cases indented by two spaces.
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites)
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            list(APPEND suites "${suite}")
            set(enabled_${suite} FALSE)
        elseif(suite AND line MATCHES "^  ([^ ]+)")
            if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "^(.*/)?DISABLED_")
                set(enabled_${suite} TRUE)
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES suites)

    set(content "")
    set(group "")
    foreach(suite IN LISTS suites)
        if(NOT enabled_${suite})
            # A suite with no enabled case stays an entry of its own, shown as disabled.
            _orvo_suite_entry(content "${suite}" OFF)
            continue()
        endif()
        list(APPEND group "${suite}")
        list(LENGTH group size)
        if(size EQUAL ARG_SUITES)
            _orvo_suite_entry(content "${group}" ON)
            set(group "")
        endif()
    endforeach()
    if(group)
        _orvo_suite_entry(content "${group}" ON)
    endif()
    file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()

# Appends to <out> the entry that runs the suites in <group> one after the other; <enabled> is
# ON or OFF. Reads the caller's ARG_* and working_dir.
function(_orvo_suite_entry out group enabled)
    set(suites "${group}")
    list(GET suites 0 first)
    list(GET suites -1 last)
    if(first STREQUAL last)
        set(name "${ARG_PREFIX}${first}")
    else()
        set(name "${ARG_PREFIX}${first}..${last}")
    endif()
    list(TRANSFORM suites APPEND ".*")
    list(JOIN suites ":" filter)
    set(text "${${out}}")
    string(APPEND text
        "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
        " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==] TIMEOUT ${ARG_TIMEOUT}")
    if(enabled STREQUAL "OFF")
        string(APPEND text " DISABLED TRUE")
    endif()
    if(ARG_ALONE)
        foreach(suite IN LISTS group)
            if(suite MATCHES "${ARG_ALONE}")
                string(APPEND text " RUN_SERIAL TRUE")
                break()
            endif()
        endforeach()
    endif()
    set(waiting OFF)
    if(ARG_WAITING)
        set(waiting ON)
        foreach(suite IN LISTS group)
            if(NOT suite MATCHES "${ARG_WAITING}")
                set(waiting OFF)
            endif()
        endforeach()
    endif()
    if(waiting)
        # Started first even without the costs of an earlier run (a clean clone): they are the
        # longest entries, and the others fill the cores around them.
        string(APPEND text " RESOURCE_GROUPS waiting:1 COST 1000")
    else()
        string(APPEND text " RESOURCE_GROUPS cores:1")
    endif()
    string(APPEND text ")\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
