/*
 * Prints messages and keeps the newest kKept, numbered from 1; a reader passes the last number it
 * saw to since() and gets what followed.
 */
#include "sim_events.h"

#include <ctime>
#include <iostream>

namespace sim {

SimEvents& SimEvents::instance() {
  static SimEvents events;
  return events;
}

void SimEvents::say(const std::string& text) {
  std::cerr << ("fiscal-sim: " + text + "\n") << std::flush;
  keep(text);
}

void SimEvents::note(const std::string& text) { keep(text); }

void SimEvents::keep(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Numbered under the lock, so the queue stays in order of seq.
  events_.push_back(Event{next_++, static_cast<int64_t>(std::time(nullptr)), text});
  while (events_.size() > kKept) events_.pop_front();
}

std::vector<SimEvents::Event> SimEvents::since(uint64_t after) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Event> out;
  for (const Event& e : events_)
    if (e.seq > after) out.push_back(e);
  return out;
}

}  // namespace sim
