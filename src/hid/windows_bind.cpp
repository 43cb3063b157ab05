#include "hid/windows_bind.hpp"

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/notify_source.hpp"
#include "runtime/log.hpp"
#include "runtime/select.hpp"

namespace tq {

std::string_view debug_text(DeviceChange c) {
  switch (c) {
    case DeviceChange::Add:
      return "Add";
    case DeviceChange::Remove:
      return "Remove";
    case DeviceChange::Init:
      return "Init";
  }
  return "Init";
}

std::ostream& operator<<(std::ostream& os, DeviceChange c) { return os << debug_text(c); }

DeviceChange device_change_from_flag(std::int32_t flag) {
  switch (flag) {
    case 1:
      return DeviceChange::Add;
    case 0:
      return DeviceChange::Remove;
    default:
      return DeviceChange::Init;
  }
}

DeviceChangeChannels::DeviceChangeChannels()
    : DeviceChangeChannels(rt::watch_channel(DeviceChange::Init), rt::watch_channel(DeviceChange::Init)) {}

DeviceChangeChannels::DeviceChangeChannels(Ends raw, Ends debounced)
    : raw_tx(std::move(raw.first)),
      raw_rx(std::move(raw.second)),
      debounced_tx(std::move(debounced.first)),
      debounced_rx(std::move(debounced.second)) {}

rt::Lazy<DeviceChangeChannels> DEVICE_CHANGE_CHANNELS([] { return new DeviceChangeChannels(); });

void send_device_change(rt::WatchSender<DeviceChange>& tx, std::int32_t flag) {
  auto change = device_change_from_flag(flag);
  if (!tx.send(change)) {
    throw std::runtime_error("no receiver left for " + std::string(debug_text(change)));
  }
}

void device_change_callback(std::int32_t flag) { send_device_change(DEVICE_CHANGE_CHANNELS->raw_tx, flag); }

rt::Task<std::optional<DeviceChange>> debounce_select(rt::WatchReceiver<DeviceChange>& rx,
                                                      std::chrono::steady_clock::time_point deadline) {
  // The race runs on a clone: if the timer wins just as a change comes in,
  // the abandoned wait may already have taken it, and `rx` must still see it
  // as the next first event.
  rt::WatchReceiver<DeviceChange> probe(rx);
  auto won = co_await rt::first_of(probe.changed(), rt::sleep_until(deadline));
  if (won.index() == 0) {
    if (std::get<0>(won)) co_return rx.borrow_and_update();
    // Every raw sender is gone: only the timer is left.
    co_await rt::sleep_until(deadline);
  }
  co_return std::nullopt;
}

rt::Task<void> debounce_device_change(rt::WatchReceiver<DeviceChange> raw_rx,
                                      rt::WatchSender<DeviceChange> debounced_tx,
                                      std::chrono::steady_clock::duration window) {
  auto forward = [&debounced_tx](DeviceChange c) {
    if (!debounced_tx.send(c)) {
      throw std::runtime_error("no receiver left for " + std::string(debug_text(c)));
    }
  };
  // As a stream: the current value first, then each replacement.
  std::optional<DeviceChange> first = raw_rx.borrow_and_update();
  for (;;) {
    if (!first) co_return;
    auto deadline = std::chrono::steady_clock::now() + window;
    auto second = co_await debounce_select(raw_rx, deadline);
    if (second) {
      forward(*second);
    } else if (*first != DeviceChange::Init) {
      forward(*first);
    }
    first = co_await raw_rx.next_value();
  }
}

rt::Task<void> debounce_device_change() {
  auto& ch = *DEVICE_CHANGE_CHANNELS;
  co_await debounce_device_change(ch.raw_rx, ch.debounced_tx, DEBOUNCE_WINDOW);
}

namespace {

void notify_thread_main() {
  try {
    (void)platform::register_and_run(&device_change_callback);
  } catch (const std::exception& e) {
    rt::err_line(std::string("notification thread failed: ") + e.what());
  } catch (...) {
    rt::err_line("notification thread failed: unknown error");
  }
}

}  // namespace

void start_notification() {
  rt::spawn(debounce_device_change(), "debounce_device_change");
  std::thread(notify_thread_main).detach();
}

rt::WatchStream<DeviceChange> device_change_stream() {
  auto& ch = *DEVICE_CHANGE_CHANNELS;
  {
    // Check and start in one section, so two first callers cannot start the
    // debounce task and the thread twice.
    std::lock_guard lk(ch.started_mu);
    if (!ch.started) {
      start_notification();
      ch.started = true;
    }
  }
  return rt::WatchStream<DeviceChange>(ch.debounced_rx);
}

}  // namespace tq
