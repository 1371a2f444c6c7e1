// Small pieces the Mach tests share: a port with a send right, a crafted
// exception request, and a one-shot receiver that answers it.
#pragma once

#include <cstring>
#include <thread>
#include <vector>

#include "platform/mach/zk_mach_exc.h"

namespace zkmach_test {

inline mach_port_t make_port() {
  mach_port_t p = MACH_PORT_NULL;
  mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p);
  mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
  return p;
}

inline void destroy_port(mach_port_t p) {
  mach_port_deallocate(mach_task_self(), p);
  mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
}

template <typename T>
void put(std::vector<uint8_t>& m, size_t at, T v) {
  std::memcpy(m.data() + at, &v, sizeof(T));
}
template <typename T>
T get(const std::vector<uint8_t>& m, size_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}

// A 64-bit-code exception request of the given size (at least 68 bytes).
inline std::vector<uint8_t> exception_request(size_t size, uint32_t count, const std::vector<int64_t>& codes) {
  std::vector<uint8_t> m(size, 0);
  put<uint32_t>(m, 24, 2);
  put<uint32_t>(m, 28, 1234);  // thread
  put<uint32_t>(m, 40, 99);    // task
  std::memcpy(m.data() + 52, &NDR_record, 8);
  put<int32_t>(m, 60, EXC_BAD_ACCESS);
  put<uint32_t>(m, 64, count);
  for (size_t i = 0; i < codes.size() && 68 + i * 8 + 8 <= size; ++i) put<int64_t>(m, 68 + i * 8, codes[i]);
  return m;
}

struct Reply {
  mach_msg_return_t result = -1;
  mach_msg_id_t id = 0;
  kern_return_t code = -1;
};

// Sends the bytes (header filled here) to dest with a fresh reply port and
// waits up to timeout_ms for the answer.
inline Reply send_request(mach_port_t dest, std::vector<uint8_t> m, mach_msg_id_t id, unsigned timeout_ms = 5000) {
  mach_port_t reply = MACH_PORT_NULL;
  mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
  mach_msg_header_t h = {MACH_MSGH_BITS_COMPLEX | MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE),
                         static_cast<mach_msg_size_t>(m.size()), dest, reply, 0, id};
  std::memcpy(m.data(), &h, sizeof(h));
  Reply r;
  r.result = mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, static_cast<mach_msg_size_t>(m.size()),
                      0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
  if (r.result == MACH_MSG_SUCCESS) {
    std::vector<uint8_t> in(256, 0);
    r.result = mach_msg(reinterpret_cast<mach_msg_header_t*>(in.data()), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0,
                        static_cast<mach_msg_size_t>(in.size()), reply, timeout_ms, MACH_PORT_NULL);
    if (r.result == MACH_MSG_SUCCESS) {
      r.id = get<mach_msg_id_t>(in, 20);
      r.code = get<kern_return_t>(in, 32);
    }
  }
  mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
  return r;
}

// Receives one message on a port on its own thread and answers it with
// the given return code.
class Catcher {
 public:
  Catcher(mach_port_t port, kern_return_t answer, unsigned timeout_ms = 3000) : port_(port) {
    thread_ = std::thread([this, answer, timeout_ms] {
      msg_.assign(8192, 0);
      result_ = mach_msg(reinterpret_cast<mach_msg_header_t*>(msg_.data()), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0,
                         static_cast<mach_msg_size_t>(msg_.size()), port_, timeout_ms, MACH_PORT_NULL);
      if (result_ != MACH_MSG_SUCCESS) return;
      msg_.resize(get<uint32_t>(msg_, 4));
      std::vector<uint8_t> reply(36, 0);
      mach_msg_header_t h = {MACH_MSGH_BITS_REMOTE(get<uint32_t>(msg_, 0)), 36, get<mach_port_t>(msg_, 8), 0, 0,
                             get<mach_msg_id_t>(msg_, 20) + 100};
      std::memcpy(reply.data(), &h, sizeof(h));
      put<kern_return_t>(reply, 32, answer);
      mach_msg(reinterpret_cast<mach_msg_header_t*>(reply.data()), MACH_SEND_MSG, 36, 0, MACH_PORT_NULL, 0,
               MACH_PORT_NULL);
    });
  }
  // The message received (empty when none came).
  std::vector<uint8_t> join() {
    thread_.join();
    return result_ == MACH_MSG_SUCCESS ? msg_ : std::vector<uint8_t>();
  }

 private:
  mach_port_t port_;
  std::thread thread_;
  std::vector<uint8_t> msg_;
  mach_msg_return_t result_ = -1;
};

}  // namespace zkmach_test
