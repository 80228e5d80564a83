// How the shell starts the web engine: its flags and its first profile. Shared by the launcher
// and the window benchmark's floor program (bench/window_floor.cpp), so that both start the engine
// alike.
#pragma once

#include <QString>

class QObject;
class QWebEngineProfile;

namespace telvar::app {

// The shell's own web engine flags. Chromium's sandbox stays on; only a process running as root
// has to do without it. Under a software OpenGL the engine composites its pages in software:
// compositing through the software rasteriser costs memory and time for nothing (WebGL still goes
// through OpenGL). The engine reads its flags from QTWEBENGINE_CHROMIUM_FLAGS when that is set,
// and then ignores those after "--webEngineArgs" on the command line; the shell's own go into
// that variable after what the variable or the command line already holds. Called after the
// application object exists (with Qt::AA_ShareOpenGLContexts) and before the first profile
// starts the engine.
void set_engine_flags();

// The profile kept on disk under `name`. The engine starts with its first profile, and with it
// its helper processes (the renderers' zygotes): they keep large allocations mapped as this
// process does (platform::keep_large_allocations_mapped), so that a renderer's freed raster
// buffers go back to the system instead of staying in its heap.
QWebEngineProfile* start_engine_profile(const QString& name, QObject* parent);

}  // namespace telvar::app
