# The Debian package of the whole installation, made by CPack: `cpack -G DEB` in the build folder
# (or `ninja package`) writes linescope_<version>_<arch>.deb.
set(LINESCOPE_MAINTAINER "Linescope developers <linescope@example.org>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linescope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Linescope developers")
set(CPACK_PACKAGE_CONTACT ${LINESCOPE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervise a fleet of networked SDH/SONET test instruments")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME linescope)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LINESCOPE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the description's first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Linescope keeps one SCPI-over-TCP connection to each of many transmission test
instruments and shows their status, test state and control in one list. It
shares remote control among operators, copies settings and logging files,
records every test run into a SQL results database, notifies by pop-up, e-mail
and sound, and writes monitor reports.

The package holds the operator's program M318VLinescope with its guide, the
console tools linescope-cli (one instrument, or the program without windows),
m318v-sim (a simulated fleet for training and tests) and qvm-install (sets up
the results database and its ODBC data sources), and the QvmInstall library.")

# The libraries the programs link come from dpkg-shlibdeps; the rest are what the programs load
# or start at run time: the Qt plugin for the SVG icons, the ODBC drivers of the results database
# and the query tool that runs the install utility's SQL scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, odbc-postgresql, libsqliteodbc, sqlite3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-jre | openjdk-17-jre")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql, tdsodbc")
# libQvmInstall is a public library in the system's folder: the package says so (shlibs) and has
# the dynamic linker's cache rebuilt on installation and removal.
# dpkg wants the ldconfig trigger; CPack also writes maintainer scripts calling ldconfig, until
# scripts of our own (postinst, postrm in debian/, for a service unit) are listed here.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A source package (`cpack --config CPackSourceConfig.cmake`) leaves out build folders and Git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\.git/" "/\\.git$" "/\\.cache/")

include(CPack)
