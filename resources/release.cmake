# What names this release besides the version in project(): the id that ties the desktop file,
# the metainfo and the icon together, and the day the version was released (set anew with it).
include_guard(GLOBAL)
set(KLEMMBIT_APP_ID io.github.klemmbit.Klemmbit)
set(KLEMMBIT_RELEASE_DATE 2026-12-16)
set(KLEMMBIT_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")
# Who answers for the package and where the project lives: placeholders until a packager sets
# them when configuring (-DKLEMMBIT_HOMEPAGE=... -DKLEMMBIT_PACKAGE_MAINTAINER="Name <address>").
# Everything that names them (the Debian control file, copyright and changelog, the metainfo's
# links and screenshots) takes them from here.
set(KLEMMBIT_HOMEPAGE https://github.com/klemmbit/klemmbit CACHE STRING
    "The project's home page; the metainfo's links and screenshots hang below it")
set(KLEMMBIT_PACKAGE_MAINTAINER "the Klemmbit authors <klemmbit@example.org>" CACHE STRING
    "Maintainer of the Debian package, as Name <address>")
