/*
 * Stacks SQLite progress handlers: each scope saves the running tick, installs its own on the
 * workspace connection, and restores the saved one on destruction, so scopes must end in reverse
 * order of creation.
 */
#include "startup/platform/worktick.h"

#include <sqlite3.h>

#include "startup/platform/workspace.h"

namespace velmo::db {

namespace {

// Steps of the engine between ticks: a few milliseconds of work.
constexpr int kStepsPerTick = 20000;

// One tick for the whole process; only the innermost live scope's tick is called.
std::function<void()>& currentTick() {
  static std::function<void()> t;
  return t;
}

int onSteps(void*) {
  if (currentTick()) currentTick()();
  return 0;  // never interrupts
}

void install() {
  sqlite3* c = Workspace::get().connection();
  if (!c) return;
  // An empty tick removes the handler outright.
  if (currentTick()) sqlite3_progress_handler(c, kStepsPerTick, onSteps, nullptr);
  else sqlite3_progress_handler(c, 0, nullptr, nullptr);
}

}  // namespace

WorkTickScope::WorkTickScope(std::function<void()> tick) : previous_(std::move(currentTick())) {
  currentTick() = std::move(tick);
  install();
}

WorkTickScope::~WorkTickScope() {
  currentTick() = std::move(previous_);
  install();
}

}  // namespace velmo::db
