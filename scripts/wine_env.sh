# The environment of every Wine run of the project's Windows programs,
# sourced from the checkout's top folder: console programs need no display,
# no dialog may wait for an answer, and the prefix is the build tree's own
# 64-bit one (it runs both the 32-bit and the 64-bit programs).
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
