# The toolkit's browser control and what it is made of, as one library the toolkit links:
#   orq_uikit_web  the external object's wire format (no window system), and the web view over
#                  WebKitGTK 4.1 (GTK 3).
# Included from uikit/CMakeLists.txt.
pkg_check_modules(ORQ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
orq_library(orq_uikit_web
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_external.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk/web_view.cpp
  DEPS PkgConfig::ORQ_WEBKIT orq_util)
