#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelp::sdk {

// Worker threads taking tasks from a bounded queue.
class TaskPool {
 public:
  using Task = std::function<void()>;

  // Starts `workers` threads (at least one) over a queue of `capacity`
  // tasks (at least one).
  TaskPool(std::size_t workers, std::size_t capacity);
  // Closes the queue and waits for the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task, waiting while the queue is full. Returns false (and drops
  // the task) once the queue is closed.
  bool Add(Task task);

  // Closes the queue: queued tasks still run, then the workers stop. Waits
  // for them.
  void Close();

 private:
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_notEmpty;
  std::condition_variable m_notFull;
  std::deque<Task> m_queue;
  std::size_t m_capacity;
  bool m_closed = false;
  std::vector<std::thread> m_workers;
};

}  // namespace kelp::sdk
