#pragma once
// An event published before the live stream has subscribed its tab to the
// event bus reaches no one. Tests that open a stream and then act wait for
// the subscription first.
#include <chrono>
#include <string_view>
#include <thread>

#include "app/setup.hpp"

namespace movantra::apptest {

inline bool waitSubscribed(const app::App& app, std::string_view tab,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!(app.tabSubscribed && app.tabSubscribed(tab))) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace movantra::apptest
