# The toolkit's browser control and what it is made of, as one library the toolkit links:
#   orq_uikit_web  the external object's wire format (no window system), and on Linux the control
#                  over WebKitGTK 4.1.
# Included from uikit/CMakeLists.txt.
set(ORQ_UIKIT_WEB_SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_external.cpp)
orq_library(orq_uikit_web SOURCES ${ORQ_UIKIT_WEB_SOURCES} DEPS orq_util)
