// uikit: the installer's UI toolkit. Everything a window of the program needs in one include.
//
// API overview
//   Toolkit (toolkit.h)        the window system + the resource loader, owned by the start-up and
//                              passed by reference to every window. LoadSkinResources points the
//                              loader at the program's skin archive (ZIPRES 133) in memory.
//   CWindowWnd (window.h)      the window base: Create (class name, skin file, controls built,
//                              InitWindow, "windowinit"), ShowWindow, CenterWindow, ResizeClient,
//                              SetIcon, ShowModal / Close(result), PostMessage (any thread, also
//                              from other processes through the window port) and SendMessage, window
//                              timers, the notification table OnNotify(type, control, handler), window
//                              moves as kMsgMove, and the overridables GetWindowClassName, GetSkinFile,
//                              GetSkinResourceId, InitWindow, OnClick, Notify, OnNcHitTest,
//                              OnSysCommand, HandleCustomMessage, CreateControl, OnCloseRequest,
//                              OnFinalMessage. GetHWND() is the window's platform::WindowId.
//   CPaintManagerUI (paint_manager.h)  one per window (CWindowWnd::m_pm): FindControl by name or by
//                              point, Find<T>(name), SetTimer / KillTimer per control, MeasureText,
//                              GetCaptionRect, SendNotify, SetFocus / MoveFocus, fonts.
//   Controls (controls.h)      CControlUI and its kinds: containers and the two layouts, label,
//                              button, check box, combo with its drop-down, edit, rich edit,
//                              progress, and CNativeHostUI, the base of native child widgets (the web
//                              browser: NativeWindow / NativeContainer / NativeRect and the
//                              OnNativeAttach / OnNativeLayout / OnNativeDetach callbacks).
//   TNotifyUI (notify.h)       the notification record: type name, sender, wParam, lParam.
//   Markup (markup.h)          the strict skin-markup reader (clear errors, never a crash).
//   Seams (backend.h, canvas.h)  IWindowSystem / IHostWindow / IHostEvents and ICanvas; backends
//                              CreateGtkSystem (GTK 3 + cairo + pango) and CreateOffscreenSystem
//                              (images, no display; OffscreenWindow in offscreen.h drives them).
//   Resources (resources.h, image.h)  SkinArchive (minizip in memory), ResourceLoader (the
//                              "name@2x.png" rule at scale 2), stb_image decoding, image descriptors.
//   Preview (preview.h)        RenderSkin: a skin file painted offscreen (orqtool render, tests).
//   GTK natives (gtk_native.h) GtkWindowOf / GtkContainerOf for code that embeds a GTK widget.
//
// Threads: everything runs on the thread that runs the loop; other threads only PostMessage /
// SendMessage to a window.
#pragma once

#include "uikit/backend.h"
#include "uikit/canvas.h"
#include "uikit/controls.h"
#include "uikit/geometry.h"
#include "uikit/image.h"
#include "uikit/markup.h"
#include "uikit/notify.h"
#include "uikit/paint_manager.h"
#include "uikit/resources.h"
#include "uikit/toolkit.h"
#include "uikit/window.h"
