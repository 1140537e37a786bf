// One pass of a stoppable task, armed for as long as the holder lives.
#pragma once

namespace sealcore {

// The pass counts as started from here: a Stop of the task from now on is
// kept, and a pass that never ran releases the task again. Task: Arm(),
// Release().
template <class Task>
class ArmedTask {
  public:
    explicit ArmedTask(Task& task) : task_(task) { task_.Arm(); }
    ~ArmedTask() { task_.Release(); }
    ArmedTask(const ArmedTask&) = delete;
    ArmedTask& operator=(const ArmedTask&) = delete;

    Task& task() const { return task_; }

  private:
    Task& task_;
};

}  // namespace sealcore
