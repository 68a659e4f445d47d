# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh) makes
# koemori_VERSION-1_ARCH.deb, installable with `apt install ./koemori_*.deb`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME koemori)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KOEMORI developers <koemori@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads chat aloud with the voice you choose")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KOEMORI follows a chat client's message database, the chat logs of Second Life viewers or "
    "any text file, and reads every new message aloud through the system's voices, the speech "
    "reader Bouyomi-chan or VOICEROID programs.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://koemori.example.org/en/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries come from the binary; what it loads as data does not show there: the voices
# of the embedded speech engine, a font with Japanese glyphs and MeCab's dictionary for the
# Japanese readings.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng-data, fonts-noto-cjk, mecab-ipadic-utf8")
# The speech service's voices and a sound server are the desktop's; the program works without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "speech-dispatcher, speech-dispatcher-espeak-ng, pulseaudio | pipewire-pulse")
# VOICEROID and Bouyomi-chan are Windows programs, reached under Wine through the bridges in
# lib/koemori; only their users need Wine.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine64")
include(CPack)
