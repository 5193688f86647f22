#pragma once
// Files dragged from other programs over the web view: reported to the page
// as enter/over/leave/drop with their local paths, and never a navigation.

#include <webkit2/webkit2.h>

#include "shell/host_bridge.h"

namespace dravo::shell {

// Takes over drags from other processes that carry a file list; drags
// inside the page stay WebKit's. Lives as long as the view.
void install_file_drops(WebKitWebView* view, HostBridge* bridge);

}  // namespace dravo::shell
