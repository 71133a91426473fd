#pragma once
// Waiting a bounded time for work that may hang (an outside service).
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "core/duration.hpp"

namespace movantra {

// Runs fn on its own task and waits for it at most limit; nullopt on time-out
// (the task then finishes on its own).
template <class T>
std::optional<T> within(Duration limit, std::function<T()> fn) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([fn = std::move(fn), done] { done->set_value(fn()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace movantra
