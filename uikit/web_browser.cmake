# What the toolkit's browser control (web_browser.cpp, part of orq_uikit) is made of, as a library of
# its own that orq_uikit links:
#   orq_uikit_web  the external object's wire format (web/, no window system) and the web view over
#                  WebKitGTK 4.1 (gtk/web_view.cpp).
# Included from uikit/CMakeLists.txt.
pkg_check_modules(ORQ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
orq_library(orq_uikit_web
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/external.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk/web_view.cpp
  DEPS PkgConfig::ORQ_WEBKIT orq_util)
