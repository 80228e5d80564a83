#include "engine_start.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStringList>
#include <QWebEngineProfile>

#include "platform/platform.h"
#include "timing.h"

namespace telvar::app {

namespace {

// Under a software OpenGL (a virtual screen, a machine without a usable GPU driver): the
// application object's shared context names the renderer.
bool software_gl() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (!shared) return false;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!shared->makeCurrent(&surface)) return false;
  const auto* name = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
  const QByteArray renderer = name ? QByteArray(name).toLower() : QByteArray();
  shared->doneCurrent();
  for (const char* soft : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"}) {
    if (renderer.contains(soft)) return true;
  }
  return false;
}

}  // namespace

void set_engine_flags() {
  QStringList own;
  if (::geteuid() == 0) own << QStringLiteral("--no-sandbox");
  if (software_gl()) {
    own << QStringLiteral("--disable-gpu-compositing");
    timing_mark("software-gl");
  }
  if (own.isEmpty()) return;
  QStringList flags;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    flags << qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
  } else {
    const QStringList args = QCoreApplication::arguments();
    const auto marker = args.indexOf(QStringLiteral("--webEngineArgs"));
    if (marker >= 0) flags << args.mid(marker + 1);
  }
  flags << own;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
}

QWebEngineProfile* start_engine_profile(const QString& name, QObject* parent) {
  const platform::LargeAllocationsMappedInChildren engine_processes;
  return new QWebEngineProfile(name, parent);
}

}  // namespace telvar::app
