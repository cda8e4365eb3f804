# Runs when ctest reads the test list: asks a test program for its cases and writes one CTest
# entry per suite into CTEST_FILE, so a suite's cases share one process start (hundreds of
# sanitized starts otherwise dominate a run on a small machine). A crash or a hang still names its
# case: the program prints "[ RUN      ]" before each case, and ctest shows that output on failure.
#   orvo_write_suite_tests(EXECUTABLE <exe> PREFIX <layer.> FILTER <gtest filter>
#                          ENVIRONMENT <list> TIMEOUT <s> CTEST_FILE <file>)
function(orvo_write_suite_tests)
    cmake_parse_arguments(ARG "" "EXECUTABLE;PREFIX;FILTER;TIMEOUT;CTEST_FILE" "ENVIRONMENT" ${ARGN})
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
    foreach(suite IN LISTS suites)
        set(name "${ARG_PREFIX}${suite}")
        string(APPEND content
            "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
            " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==] TIMEOUT ${ARG_TIMEOUT}")
        if(NOT enabled_${suite})
            string(APPEND content " DISABLED TRUE")
        endif()
        string(APPEND content ")\n")
    endforeach()
    file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()
