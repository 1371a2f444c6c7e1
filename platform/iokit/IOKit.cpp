/*
 * Simulates a service registry in one process-wide table guarded by a single mutex. Classes
 * register a factory and are published or withdrawn by count. A matching call turns a published,
 * registered class into a fresh service handle inside a fresh iterator. Opening that service
 * builds a connection with its own user client, and structure calls go through the connection to
 * that client. Test hooks read the call counts and the concurrency, and clear the table.
 */
#include "platform/iokit/IOKit.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

struct Connection {
  std::string className;
  std::shared_ptr<zk::IOUserClient> client;
  // Serialises the structure calls of one connection, while calls on different connections do not
  // wait on each other.
  std::mutex callLock;
};

struct Table {
  std::mutex lock;
  std::map<std::string, std::function<std::unique_ptr<zk::IOUserClient>()>> classes;
  // A class published twice stays published until it is withdrawn twice.
  std::multiset<std::string> published;
  std::map<io_object_t, std::string> services;                 // service -> class
  std::map<io_object_t, std::vector<io_object_t>> iterators;   // iterator -> remaining services
  std::map<io_object_t, std::shared_ptr<Connection>> connections;
  // Incremented before each use and shared by services, iterators and connections, so the first
  // handle is 0x1001, no two handles are equal, and 0 stays free as the end-of-iterator answer.
  io_object_t next = 0x1000;
  IOReturn openResult = kIOReturnSuccess;
  std::map<uint32_t, uint64_t> calls;
  int inFlight = 0;
  int maxInFlight = 0;
};

Table& T() {
  // Allocated once and never destroyed, so the table stays valid for calls made while the process
  // exits.
  static Table* t = new Table();
  return *t;
}

}  // namespace

zk::PlistValue IOServiceMatching(const char* className) {
  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("IOProviderClass", zk::PlistValue::String(className ? className : ""));
  return d;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, const zk::PlistValue& matching, io_iterator_t* iterator) {
  if (!iterator) return kIOReturnBadArgument;
  const auto* cls = matching.get("IOProviderClass");
  if (!cls || cls->type() != zk::PlistValue::Type::String) return kIOReturnBadArgument;
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::vector<io_object_t> found;
  // Gives at most one service per call, with a new handle each time: matching the same class twice
  // gives two different services. A class that is unpublished or has no factory still yields an
  // empty iterator with KERN_SUCCESS.
  if (t.published.count(cls->string()) && t.classes.count(cls->string())) {
    const io_object_t service = ++t.next;
    t.services[service] = cls->string();
    found.push_back(service);
  }
  const io_object_t it = ++t.next;
  t.iterators[it] = std::move(found);
  *iterator = it;
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.iterators.find(iterator);
  if (it == t.iterators.end() || it->second.empty()) return 0;
  const io_object_t s = it->second.front();
  it->second.erase(it->second.begin());
  return s;
}

kern_return_t IOObjectRelease(io_object_t object) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Handles are unique across the maps, so at most one erase succeeds. Releasing a service leaves
  // any connection opened on it in place.
  if (t.iterators.erase(object) || t.services.erase(object)) return KERN_SUCCESS;
  return kIOReturnBadArgument;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t, io_connect_t* connect) {
  if (!connect) return kIOReturnBadArgument;
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto s = t.services.find(service);
  if (s == t.services.end()) return kIOReturnNoDevice;
  // Checked in this order: the service is known, its class is still published (a withdrawal after
  // matching gives kIOReturnNoDevice), the test open result, a factory exists, and the client is
  // not null.
  if (!t.published.count(s->second)) return kIOReturnNoDevice;
  if (t.openResult != kIOReturnSuccess) return t.openResult;
  auto factory = t.classes.find(s->second);
  if (factory == t.classes.end()) return kIOReturnUnsupported;
  auto c = std::make_shared<Connection>();
  c->className = s->second;
  c->client = factory->second();
  if (!c->client) return kIOReturnError;
  const io_object_t id = ++t.next;
  t.connections[id] = c;
  *connect = id;
  return KERN_SUCCESS;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return t.connections.erase(connect) ? KERN_SUCCESS : kIOReturnBadArgument;
}

kern_return_t IOConnectCallStructMethod(io_connect_t connect, uint32_t selector, const void* input, size_t inputSize,
                                        void* output, size_t* outputSize) {
  Table& t = T();
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.connections.find(connect);
    if (it == t.connections.end()) return kIOReturnNotOpen;
    if (!t.published.count(it->second->className)) return kIOReturnNotOpen;
    // The connection is copied out so that a concurrent IOServiceClose cannot destroy the client
    // during the call. The count is taken before the call, so calls that fail are counted too.
    c = it->second;
    ++t.calls[selector];
    t.maxInFlight = std::max(t.maxInFlight, ++t.inFlight);
  }
  IOReturn r;
  {
    std::lock_guard<std::mutex> g(c->callLock);
    r = c->client->ExternalMethod(selector, input, inputSize, output, outputSize);
  }
  std::lock_guard<std::mutex> g(t.lock);
  --t.inFlight;
  return r;
}

kern_return_t IOKitWaitQuiet(mach_port_t, const void*) { return KERN_SUCCESS; }

namespace zk {

void IORegisterServiceClass(const std::string& className, std::function<std::unique_ptr<IOUserClient>()> factory) {
  std::lock_guard<std::mutex> g(T().lock);
  T().classes[className] = std::move(factory);
}

void IOPublishService(const std::string& className) {
  std::lock_guard<std::mutex> g(T().lock);
  T().published.insert(className);
}

// Removes a single publication, matching IOPublishService one for one.
void IOWithdrawService(const std::string& className) {
  std::lock_guard<std::mutex> g(T().lock);
  auto it = T().published.find(className);
  if (it != T().published.end()) T().published.erase(it);
}

bool IOServiceClassRegistered(const std::string& className) {
  std::lock_guard<std::mutex> g(T().lock);
  return T().classes.count(className) != 0;
}

void IOSetServiceOpenResult(IOReturn result) {
  std::lock_guard<std::mutex> g(T().lock);
  T().openResult = result;
}

uint64_t IOStructCallCount(uint32_t selector) {
  std::lock_guard<std::mutex> g(T().lock);
  auto it = T().calls.find(selector);
  return it == T().calls.end() ? 0 : it->second;
}

int IOMaxConcurrentStructCalls() {
  std::lock_guard<std::mutex> g(T().lock);
  return T().maxInFlight;
}

// Class registrations and the handle counter survive the reset, so factories registered at
// start-up stay usable.
void IOResetForTesting() {
  std::lock_guard<std::mutex> g(T().lock);
  T().published.clear();
  T().services.clear();
  T().iterators.clear();
  T().connections.clear();
  T().openResult = kIOReturnSuccess;
  T().calls.clear();
  T().inFlight = 0;
  T().maxInFlight = 0;
}

}  // namespace zk
