// A tick through long statements: while the scope lives, the engine calls
// `tick` every few thousand steps of a statement run on the workspace's
// connection, so that a command's progress is refreshed (and its face told)
// while one statement takes seconds. The tick never stops the statement and
// must not run statements of its own.
#pragma once
#include <functional>

namespace velmo::db {

class WorkTickScope {
 public:
  explicit WorkTickScope(std::function<void()> tick);
  ~WorkTickScope();
  WorkTickScope(const WorkTickScope&) = delete;
  WorkTickScope& operator=(const WorkTickScope&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace velmo::db
