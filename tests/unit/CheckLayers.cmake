# The layering rule of the source folders, checked on every #include line: a file includes
# headers of its own folder and of the folders below it, never of a folder above it or beside
# it, and the toolkits' headers (Qt, libcurl, OpenSSL, sockets) only in the one platform folder that
# wraps them, and the JSON library's only in the engine, which writes the reports.
#
#   cmake -DROOT=<source tree> -P CheckLayers.cmake
#       Checks every .h and .cpp file of the layers under ROOT; fails, naming each offending
#       include, when one breaks the rule, or when a folder holds files but is no layer.
#   cmake -DSELF_TEST_DIR=<scratch folder> -P CheckLayers.cmake
#       Checks the check: runs it on one small tree per case below and fails when it misses a
#       broken rule or rejects an allowed include.
cmake_minimum_required(VERSION 3.25)

# Each layer and the layers right below it. A layer may include from every layer it reaches
# downwards: ui from platform/inet through engine, for instance.
set(LAYER_TABLE
    "platform/base:"
    "platform/inet: platform/base"
    "platform/gui: platform/base"
    "engine: platform/inet"
    "sitelist: platform/inet"
    "res: platform/gui"
    "ui: platform/gui res engine sitelist"
    "cli: engine")

# The top-level folders whose files must lie in a layer.
set(SOURCE_FOLDERS platform engine sitelist res ui cli)

# <header> patterns (regular expressions) and the one layer that may include such headers.
set(TOOLKIT_HEADERS
    "platform/gui: ^Q"
    "platform/inet: ^curl/"
    "platform/inet: ^openssl/"
    "platform/inet: ^(sys/socket\\.h|netinet/|arpa/|netdb\\.h)$"
    "engine: ^nlohmann/")

set(LAYERS "")
foreach(row IN LISTS LAYER_TABLE)
    string(REGEX MATCH "^([^:]+): *(.*)$" _ "${row}")
    list(APPEND LAYERS "${CMAKE_MATCH_1}")
    separate_arguments(BELOW_${CMAKE_MATCH_1} UNIX_COMMAND "${CMAKE_MATCH_2}")
endforeach()

# The layers below `layer`, at any depth.
function(layers_below layer out)
    set(result "")
    foreach(below IN LISTS BELOW_${layer})
        layers_below("${below}" deeper)
        list(APPEND result "${below}" ${deeper})
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The layer a path relative to the root lies in, or "" for none.
function(layer_of path out)
    set(found "")
    foreach(layer IN LISTS LAYERS)
        string(LENGTH "${layer}" length)
        string(LENGTH "${found}" found_length)
        if(path MATCHES "^${layer}/" AND length GREATER found_length)
            set(found "${layer}")
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Sets `out` to one line per broken rule in the tree at root, and `out`_FILES to the files read.
function(check_tree root out)
    set(problems "")
    set(files "")
    foreach(folder IN LISTS SOURCE_FOLDERS)
        file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}"
             "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
        list(APPEND files ${found})
    endforeach()
    list(SORT files)
    foreach(file IN LISTS files)
        layer_of("${file}" own)
        if(own STREQUAL "")
            list(APPEND problems "${file}: its folder is in no layer of the table")
            continue()
        endif()
        layers_below("${own}" allowed)
        cmake_path(GET file PARENT_PATH dir)
        file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
                continue()
            endif()
            set(header "${CMAKE_MATCH_2}")
            if(CMAKE_MATCH_1 STREQUAL "<")
                foreach(row IN LISTS TOOLKIT_HEADERS)
                    string(REGEX MATCH "^([^:]+): (.*)$" _ "${row}")
                    set(owner "${CMAKE_MATCH_1}")
                    set(pattern "${CMAKE_MATCH_2}")
                    if(header MATCHES "${pattern}" AND NOT own STREQUAL owner)
                        list(APPEND problems
                             "${file}: includes <${header}>, which only ${owner} may")
                    endif()
                endforeach()
                continue()
            endif()
            # A quoted name is looked up beside the file first, then from the root.
            if(EXISTS "${root}/${dir}/${header}" OR NOT header MATCHES "/")
                cmake_path(APPEND dir "${header}" OUTPUT_VARIABLE target)
                cmake_path(NORMAL_PATH target)
            else()
                set(target "${header}")
            endif()
            layer_of("${target}" theirs)
            if(theirs STREQUAL "")
                list(APPEND problems "${file}: includes \"${header}\", which is in no layer")
            elseif(NOT theirs STREQUAL own AND NOT theirs IN_LIST allowed)
                list(APPEND problems
                     "${file}: includes \"${header}\", but ${theirs} is not below ${own}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${problems}" PARENT_SCOPE)
    set(${out}_FILES "${files}" PARENT_SCOPE)
endfunction()

if(DEFINED ROOT)
    check_tree("${ROOT}" problems)
    foreach(layer IN LISTS LAYERS)
        if(NOT problems_FILES MATCHES "(^|;)${layer}/")
            list(APPEND problems "${layer}: no source files (is the table out of date?)")
        endif()
    endforeach()
    if(problems)
        foreach(problem IN LISTS problems)
            message(NOTICE "${problem}")
        endforeach()
        list(LENGTH problems count)
        message(FATAL_ERROR "${count} breaches of the layering rule, listed above")
    endif()
    list(LENGTH problems_FILES count)
    message(STATUS "${count} files keep to the layering rule")
elseif(DEFINED SELF_TEST_DIR)
    # file | the include line it holds | whether the check must reject it
    set(CASES
        # The circle this check was written against: the site list reaching into the window
        # class.
        "sitelist/SiteListFetch.cpp|#include \"ui/TesterDlg.h\"|rejected"
        "sitelist/SiteListFetch.cpp|#include \"platform/gui/Wait.h\"|rejected"
        "sitelist/SiteListFetch.cpp|#include \"platform/inet/RequestIdentity.h\"|allowed"
        "sitelist/SiteListFetch.cpp|#include \"engine/HttpDownloader.h\"|rejected"
        "sitelist/SiteListFetch.h|#include \"platform/inet/Session.h\"|allowed"
        "engine/HttpDownloader.cpp|#include \"sitelist/SiteListUrl.h\"|rejected"
        "ui/TesterDlg.h|#include \"sitelist/SiteListFile.h\"|allowed"
        "ui/TesterDlgRun.cpp|#include \"platform/inet/Url.h\"|allowed"
        "cli/main.cpp|#include \"platform/inet/Url.h\"|allowed"
        "cli/main.cpp|#include \"sitelist/SiteListFile.h\"|rejected"
        "engine/Downloader.h|  #  include \"platform/gui/Wnd.h\"|rejected"
        "platform/gui/Wnd.cpp|#include \"engine/Downloader.h\"|rejected"
        "platform/inet/Session.cpp|#include \"platform/gui/App.h\"|rejected"
        "platform/base/Types.h|#include \"platform/inet/Url.h\"|rejected"
        "res/Templates.cpp|#include \"platform/gui/WinDefs.h\"|allowed"
        "res/Templates.cpp|#include \"ui/Label.h\"|rejected"
        "ui/Label.cpp|#include \"Label.h\"|allowed"
        "sitelist/SiteListFile.cpp|#include \"../ui/TesterDlg.h\"|rejected"
        "engine/Downloader.cpp|#include \"tests/support/TestSite.h\"|rejected"
        "platform/gui/Wnd.cpp|#include <QWidget>|allowed"
        "sitelist/SiteListFetch.cpp|#include <QFile>|rejected"
        "engine/HttpDownloader.cpp|#include <curl/curl.h>|rejected"
        "cli/main.cpp|#include <openssl/ssl.h>|rejected"
        "platform/inet/HttpConnection.cpp|#include <openssl/x509v3.h>|allowed"
        "ui/TesterDlgSites.cpp|#include <sys/socket.h>|rejected"
        "platform/base/AtomicFile.cpp|#include <unistd.h>|allowed"
        "engine/TestReport.cpp|#include <nlohmann/json.hpp>|allowed"
        "cli/main.cpp|#include <nlohmann/json.hpp>|rejected"
        "platform/extra/Thing.h|#include <vector>|rejected")
    set(failures "")
    set(index 0)
    foreach(case IN LISTS CASES)
        math(EXPR index "${index} + 1")
        string(REPLACE "|" ";" fields "${case}")
        list(GET fields 0 file)
        list(GET fields 1 line)
        list(GET fields 2 expected)
        set(tree "${SELF_TEST_DIR}/case${index}")
        file(REMOVE_RECURSE "${tree}")
        file(WRITE "${tree}/${file}" "// case ${index}\n${line}\n")
        if(line MATCHES "\\.\\./ui/")
            file(WRITE "${tree}/ui/TesterDlg.h" "") # the file the relative name reaches
        endif()
        check_tree("${tree}" problems)
        string(FIND "${problems}" "${file}: " at)
        if(expected STREQUAL "rejected" AND at EQUAL -1)
            list(APPEND failures "missed: ${file}: ${line}")
        elseif(expected STREQUAL "allowed" AND problems)
            list(APPEND failures "wrongly rejected: ${problems}")
        endif()
    endforeach()
    if(failures)
        list(JOIN failures "\n" text)
        message(FATAL_ERROR "The layering check is wrong:\n${text}")
    endif()
    message(STATUS "${index} cases judged right")
else()
    message(FATAL_ERROR "Give -DROOT=<source tree> or -DSELF_TEST_DIR=<scratch folder>")
endif()
