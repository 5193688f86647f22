#pragma once
// Running work on the interface thread, from any thread.

#include <glib.h>

#include <functional>
#include <utility>

namespace dravo::shell {

// Runs `fn` on the main loop's thread: at once when called there, otherwise
// as soon as the loop gets to it.
inline void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace dravo::shell
