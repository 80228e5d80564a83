/*
 * Tries three window steps in order, going on when one fails.
 */
#include "app_handle/app_handle.h"

namespace telvar {

void bring_back_window(AppHandle& app, const std::string& label) {
  auto w = app.window(label);
  if (!w) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

}  // namespace telvar
