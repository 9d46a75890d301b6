/*
 * Runs tasks on a fixed set of threads that share one queue under one mutex. Add and Work wake
 * each other through two conditions, one for room and one for work, and both also watch the closed
 * flag so that Close can release them.
 */
#include "sdk/task_pool.hpp"

#include <algorithm>

namespace kelp::sdk {

TaskPool::TaskPool(std::size_t workers, std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1)) {
  workers = std::max<std::size_t>(workers, 1);
  m_workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    m_workers.emplace_back([this] { Work(); });
  }
}

TaskPool::~TaskPool() { Close(); }

bool TaskPool::Add(Task task) {
  std::unique_lock lock(m_mutex);
  m_notFull.wait(lock, [this] { return m_closed || m_queue.size() < m_capacity; });
  if (m_closed) {
    return false;
  }
  m_queue.push_back(std::move(task));
  m_notEmpty.notify_one();
  return true;
}

void TaskPool::Close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_notEmpty.notify_all();
  m_notFull.notify_all();
  for (auto& worker : m_workers) {
    // A task may call Close from a worker, and a thread cannot join itself. The joinable test lets
    // a later Close pass over joined threads.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
      worker.join();
    }
  }
}

void TaskPool::Work() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      m_notEmpty.wait(lock, [this] { return m_closed || !m_queue.empty(); });
      // Woken with nothing queued means closed, so the backlog is drained before a worker leaves.
      if (m_queue.empty()) {
        return;
      }
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    m_notFull.notify_one();
    if (task) {
      task();
    }
  }
}

}  // namespace kelp::sdk
