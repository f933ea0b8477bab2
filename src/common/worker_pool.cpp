#include "worker_pool.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace nb {

void run_on_worker(std::function<void()> task) {
  static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  boost::asio::post(pool, std::move(task));
}

}  // namespace nb
