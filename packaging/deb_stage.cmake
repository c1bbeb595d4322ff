# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the tree it has installed for the Debian package,
# before it packs it; `cmake --install` never runs it, so an installed tree keeps its manual
# pages plain. It gives the package what Debian's tools would:
# - every manual page compressed with `gzip -9n` (no name, no time stamp: the same page gives
#   the same bytes on every build);
# - changelog.Debian.gz, one entry for the packaged version, dated SOURCE_DATE_EPOCH, else the
#   source tree's last commit (which then becomes SOURCE_DATE_EPOCH for the rest of the run:
#   CPack dates every file of the package to it, so two packings of one build are the same
#   bytes), else now;
# - the lintian overrides of the tags that the one-package layout raises;
# - no .comment section (the compiler's version string) in the programs and libraries.
if(NOT DEFINED CPACK_TEMPORARY_DIRECTORY)
    message(FATAL_ERROR "deb_stage.cmake runs inside CPack only")
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(usr ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command}: ${status} ${error}")
    endif()
endfunction()

# Writes <file>.gz with gzip -9n, keeps the file's permissions and removes the plain one.
function(compress file)
    execute_process(COMMAND gzip -9n -c ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${file}: ${status}")
    endif()
    file(CHMOD ${file}.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(REMOVE ${file})
endfunction()

file(GLOB_RECURSE pages LIST_DIRECTORIES false ${usr}/share/man/*)
foreach(page ${pages})
    if(NOT page MATCHES "\\.gz$")
        compress(${page})
    endif()
endforeach()

# The changelog: "packaged version X", nothing more, signed by the package's maintainer.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C ${CPACK_QUILLON_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
endif()
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH where it is set; the names of days and months are
# the C locale's, as the changelog format wants them.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
file(MAKE_DIRECTORY ${doc})
file(WRITE ${doc}/changelog.Debian "\
${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium

  * Packaged version ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
compress(${doc}/changelog.Debian)

file(MAKE_DIRECTORY ${usr}/share/lintian/overrides)
file(READ ${CPACK_QUILLON_SOURCE_DIR}/packaging/lintian-overrides overrides)
file(WRITE ${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME} "${overrides}")

# CPack has stripped the programs and libquillon.so (CPACK_STRIP_FILES); the .comment
# sections go too, and from the static library's members as well, with deterministic
# archive headers.
file(GLOB programs LIST_DIRECTORIES false ${usr}/bin/*)
file(GLOB_RECURSE shared LIST_DIRECTORIES false ${usr}/lib/*.so.*)
foreach(binary ${programs} ${shared})
    if(NOT IS_SYMLINK ${binary})
        run(strip --remove-section=.comment --remove-section=.note ${binary})
    endif()
endforeach()
file(GLOB_RECURSE archives LIST_DIRECTORIES false ${usr}/lib/*.a)
foreach(archive ${archives})
    run(strip --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives ${archive})
endforeach()
