# Helpers that keep the per-folder build files short: sources are picked up by glob so that
# adding a file never means editing a shared CMakeLists.
#
# Build time is dominated by parsing Qt, QCoro, nlohmann and gtest headers, so they are
# precompiled once per flag set and every target reuses one of a few headers:
#   orvo_pch_app      app layers and benchmarks (Qt Core/Network, QCoro, nlohmann, std)
#   orvo_pch_test     non-widget test programs and the test support library (+ gtest, gmock)
#   orvo_pch_ui_test  widget test programs (+ QtWidgets, QTest)
# A reusing target must compile with the same flags as the header's owner; that is why every
# target links orvo_build_flags and nothing adds compile options target by target.

set(ORVO_PCH_STD
    <algorithm> <cstdint> <functional> <memory> <optional> <stdexcept> <string> <utility> <vector>)
set(ORVO_PCH_QT
    <QByteArray> <QDateTime> <QHash> <QList> <QMap> <QObject> <QPointer> <QSet> <QString>
    <QStringList> <QRegularExpression> <QTimer> <QUrl> <QVariant>
    <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QSslConfiguration>
    <QCoro/QCoroTask> <QCoro/QCoroNetworkReply> <nlohmann/json.hpp>)
set(ORVO_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(ORVO_PCH_WIDGETS <QApplication> <QWidget> <QTest>)

add_library(orvo_build_flags INTERFACE)

# Each target can compile its sources in batches of this many files (CMake's unity build): most of a
# translation unit's cost is instantiating and generating the same Qt, QCoro, nlohmann and gtest
# templates, which a batch does once. The price is that names at file scope (anonymous namespaces,
# static functions, constants) must be unique within a target. 0 compiles every file on its own.
set(ORVO_UNITY_BATCH 40 CACHE STRING "Sources per unity translation unit (0 turns unity builds off)")
if(ORVO_UNITY_BATCH GREATER 0 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A coroutine frame that holds a type of the file's anonymous namespace is reported once the
    # file is included into a batch; it is only as local as it was before.
    target_compile_options(orvo_build_flags INTERFACE -Wno-subobject-linkage)
endif()

# moc runs only for the targets that declare a meta-object: an empty moc step still costs a
# compile with the precompiled header.
function(orvo_automoc_if_needed target)
    set(needed OFF)
    foreach(source IN LISTS ARGN)
        file(STRINGS "${source}" hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
        if(hits)
            set(needed ON)
            break()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

function(orvo_unity target)
    if(ORVO_UNITY_BATCH GREATER 0)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ORVO_UNITY_BATCH})
    endif()
endfunction()

# Moves the sources of a target that match REGEX to the end of its list. Unity batches are cut in
# source order, so files added or removed there later change only the last batches instead of
# shifting, and rebuilding, every batch after them.
function(orvo_batch_last target regex)
    get_target_property(sources ${target} SOURCES)
    set(last ${sources})
    list(FILTER last INCLUDE REGEX "${regex}")
    list(FILTER sources EXCLUDE REGEX "${regex}")
    set_property(TARGET ${target} PROPERTY SOURCES ${sources} ${last})
endfunction()

# One precompiled header target: a stub object library that owns the header and the usage
# requirements that shape it.
function(orvo_add_pch target)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_stub.cpp")
    file(WRITE "${stub}" "namespace orvo {}\n")
    add_library(${target} OBJECT "${stub}")
    target_link_libraries(${target} PUBLIC orvo_build_flags ${ARG_LINK})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

orvo_add_pch(orvo_pch_app HEADERS ${ORVO_PCH_STD} ${ORVO_PCH_QT}
    LINK Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)

# orvo_add_layer(<target> DIRS <dir>... [EXCLUDE <dir>...] LINK <libs>...)
function(orvo_add_layer target)
    cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LINK" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND sources ${found})
    endforeach()
    foreach(dir IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
    endforeach()
    if(NOT sources)
        # A layer that has no files yet still has to be a linkable library.
        set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${target}_placeholder.cpp")
        file(WRITE "${placeholder}" "namespace orvo {}\n")
        list(APPEND sources "${placeholder}")
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/app")
    target_link_libraries(${target} PUBLIC orvo_build_flags ${ARG_LINK}
        Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
    orvo_reuse_pch(${target} orvo_pch_app)
    orvo_automoc_if_needed(${target} ${sources})
    orvo_unity(${target})
endfunction()

function(orvo_reuse_pch target pch)
    target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# A module App loads from its own folder on a feature's first use (app/core/module_library.h):
# lib<target>.so, built into the host's folder beside App as it is installed. Its copies of our
# static layers stay its own, so they neither bind to App's nor App's to them. ENTRY_ONLY exports
# nothing but the module's entry (built without the shared precompiled header, whose visibility
# flags differ).
#   orvo_add_module(<target> <source> LINK <libs>... [ENTRY_ONLY])
function(orvo_add_module target source)
    cmake_parse_arguments(ARG "ENTRY_ONLY" "" "LINK" ${ARGN})
    add_library(${target} MODULE "${source}")
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    set_target_properties(${target} PROPERTIES PREFIX "lib" AUTOMOC OFF
        LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/host")
    if(ARG_ENTRY_ONLY)
        set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    else()
        orvo_reuse_pch(${target} orvo_pch_app)
    endif()
endfunction()

# The test programs: one per layer, so a layer's tests compile against one precompiled header and
# link once. Each suite is its own CTest entry (listed when ctest runs): its cases share one
# process start, and a crash or a hang never takes the rest of the layer with it.
# Suites named in SESSION_BUS (a gtest filter) own a well-known name on the test session bus, so
# they never run beside each other: they form one CTest entry of their own.
# SOURCES adds files from elsewhere under tests (set-up shared by several layers).
# SUITES_PER_ENTRY runs that many consecutive suites in one entry instead, for layers whose suites
# leave nothing behind in the process, so the program starts fewer times. ALONE (a regex of suite
# names) runs the entries of those suites with no other test beside it: the media layers' suites
# that check that every GStreamer pipeline and element is gone within seconds of a call, which a
# machine busy with the other tests can starve. Their pure suites run beside the rest. WAITING names (a regex of suite names) the suites that mostly wait for the client to
# settle, which run beside the busy ones instead of holding a core (cmake/OrvoTestSuites.cmake).
#   orvo_add_test_layer(<name> DIRS <dir under tests>... [EXCLUDE <dir>...] LINK <libs>...
#                       [SOURCES <file under tests>...] [WIDGETS] [SESSION_BUS <gtest filter>]
#                       [SUITES_PER_ENTRY <n>] [ALONE <regex>] [WAITING <regex>])
function(orvo_add_test_layer name)
    cmake_parse_arguments(ARG "WIDGETS" "SESSION_BUS;SUITES_PER_ENTRY;WAITING;ALONE"
        "DIRS;EXCLUDE;LINK;SOURCES" ${ARGN})
    if(NOT ARG_SUITES_PER_ENTRY)
        set(ARG_SUITES_PER_ENTRY 1)
    endif()
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND sources ${found})
    endforeach()
    foreach(dir IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
    endforeach()
    if(NOT sources)
        return()
    endif()
    foreach(file IN LISTS ARG_SOURCES)
        list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
    set(target "test_${name}")
    add_executable(${target} ${sources})
    orvo_automoc_if_needed(${target} ${sources})
    orvo_unity(${target})
    # Every suite is a process of its own, so start-up counts hundreds of times: a position-
    # dependent program needs none of the millions of relocations that the sanitizers' per-check
    # data would otherwise need at each start.
    target_link_options(${target} PRIVATE -no-pie)
    target_link_libraries(${target} PRIVATE ${ARG_LINK} orvo_test_support GTest::gtest GTest::gmock)
    if(ARG_WIDGETS)
        orvo_reuse_pch(${target} orvo_pch_ui_test)
    else()
        orvo_reuse_pch(${target} orvo_pch_test)
    endif()
    # One entry only: the discovered tests' properties are passed on as one flat list, so a second
    # entry would be read as a property name and the TIMEOUT after it lost.
    set(environment "QT_QPA_PLATFORM=offscreen")
    if(ARG_SESSION_BUS)
        # One entry runs them one after the other in one process (ctest does not apply a
        # RESOURCE_LOCK to tests that are discovered when it runs), locked against the other
        # layers' session-bus entries.
        add_test(NAME "${name}.session_bus" COMMAND ${target} "--gtest_filter=${ARG_SESSION_BUS}")
        set_tests_properties("${name}.session_bus" PROPERTIES
            ENVIRONMENT "${environment}" TIMEOUT 600 RESOURCE_LOCK session_bus
            RESOURCE_GROUPS "cores:1")
        set(filter "-${ARG_SESSION_BUS}")
    else()
        set(filter "*")
    endif()
    # One CTest entry per suite, listed when ctest runs (cmake/OrvoTestSuites.cmake), and listed
    # again only after the program was rebuilt.
    set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${suites_file}]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/OrvoTestSuites.cmake]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${PROJECT_SOURCE_DIR}/cmake/OrvoTestSuites.cmake]==])
    orvo_write_suite_tests(EXECUTABLE [==[$<TARGET_FILE:${target}>]==] PREFIX [==[${name}.]==]
      FILTER [==[${filter}]==] ENVIRONMENT [==[${environment}]==] TIMEOUT 1200
      SUITES ${ARG_SUITES_PER_ENTRY} ALONE [==[${ARG_ALONE}]==] WAITING [==[${ARG_WAITING}]==]
      CTEST_FILE [==[${suites_file}]==])
  endif()
  include([==[${suites_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
