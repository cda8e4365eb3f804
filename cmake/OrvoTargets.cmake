# Helpers that keep the per-folder build files short: sources are picked up by glob so that
# adding a file never means editing a shared CMakeLists.

set(ORVO_PCH_HEADERS
    <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList>
    <QRegularExpression> <QTimer> <QUrl> <QVariant>
    <algorithm> <cstdint> <functional> <memory> <optional> <stdexcept> <string> <utility> <vector>)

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
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
    target_precompile_headers(${target} PRIVATE ${ORVO_PCH_HEADERS})
endfunction()

# One test executable per folder under tests/ that holds *_test.cpp files; each is one CTest entry.
function(orvo_add_test_folders)
    file(GLOB_RECURSE test_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    list(FILTER test_files EXCLUDE REGEX "/support/")
    set(dirs)
    foreach(file IN LISTS test_files)
        get_filename_component(dir "${file}" DIRECTORY)
        list(APPEND dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(dir IN LISTS dirs)
        file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${dir}")
        string(REPLACE "/" "_" name "${rel}")
        set(target "test_${name}")
        file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
        add_executable(${target} ${sources})
        # A test links only the layer it tests (and what lies below it), so work in progress in one
        # layer never stops the tests of another from building.
        if(rel MATCHES "^core")
            set(layer orvo_core)
        elseif(rel MATCHES "^models")
            set(layer orvo_models)
        elseif(rel MATCHES "^platform")
            set(layer orvo_platform)
        elseif(rel MATCHES "^services/viewer")
            set(layer orvo_viewer_readers)
        elseif(rel MATCHES "^services")
            set(layer orvo_services)
        else()
            set(layer orvo_ui)
        endif()
        target_link_libraries(${target} PRIVATE ${layer} orvo_test_support GTest::gtest GTest::gmock)
        target_precompile_headers(${target} PRIVATE ${ORVO_PCH_HEADERS} <gtest/gtest.h> <QTest>)
        add_test(NAME ${name} COMMAND ${target})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            TIMEOUT 600)
    endforeach()
endfunction()
