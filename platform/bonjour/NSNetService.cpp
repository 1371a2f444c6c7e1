/*
 * Publishes a DNS-SD service through Avahi. publish() makes a threaded poll and a client. Once the
 * client reports the daemon running, the client callback calls registerService on Avahi's thread,
 * which makes an entry group, adds the service with its name, type, domain, port and TXT list, and
 * commits it. Group state changes become reportSuccess or reportFailure, which reach the delegate
 * on its delivery queue or directly. stop() stops the poll before freeing the group, client and
 * poll, and setTXTRecordData changes a live group under the poll's lock.
 */
#include "platform/bonjour/NSNetService.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

// Owned Avahi handles, freed only by stop().
struct NSNetService::Impl {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
};

namespace {

// "_http._tcp." -> "_http._tcp"; Avahi takes types and domains without the
// final dot.
std::string WithoutFinalDot(const std::string& text) {
  if (!text.empty() && text.back() == '.') return text.substr(0, text.size() - 1);
  return text;
}

// Parses TXT wire data: a length byte, then that many bytes, repeated. For example {3,'a','=','b'}
// gives one entry "a=b". A length reaching past the end stops parsing, dropping that entry and any
// after it. An absent optional gives a null list, which publishes no entries.
AvahiStringList* StringListFromTXT(const std::optional<std::vector<uint8_t>>& txt) {
  AvahiStringList* list = nullptr;
  if (!txt) return nullptr;
  size_t i = 0;
  while (i < txt->size()) {
    size_t length = (*txt)[i++];
    if (i + length > txt->size()) break;
    list = avahi_string_list_add_arbitrary(list, txt->data() + i, length);
    i += length;
  }
  // Entries are added at the list's front, so reversing restores record order.
  return avahi_string_list_reverse(list);
}

}  // namespace

NSNetService::NSNetService(std::string domain, std::string type, std::string name, int port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {}

NSNetService::~NSNetService() { stop(); }

void NSNetService::setDelegate(std::weak_ptr<NSNetServiceDelegate> delegate, dispatch_queue_t deliveryQueue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  deliveryQueue_ = std::move(deliveryQueue);
}

std::string NSNetService::name() {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void NSNetService::reportFailure(int64_t code) {
  // The delegate and queue are copied under the lock and used after it, so a delegate calling
  // name() does not block on mutex_.
  std::weak_ptr<NSNetServiceDelegate> weak;
  dispatch_queue_t queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    weak = delegate_;
    queue = deliveryQueue_;
  }
  std::map<std::string, int64_t> errorDict{{NSNetServicesErrorCode, code}, {NSNetServicesErrorDomain, 10}};
  auto call = [this, weak, errorDict] {
    if (auto d = weak.lock()) d->netService_didNotPublish(*this, errorDict);
  };
  if (queue) dispatch_async(queue, call); else call();
}

void NSNetService::reportSuccess() {
  std::weak_ptr<NSNetServiceDelegate> weak;
  dispatch_queue_t queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    weak = delegate_;
    queue = deliveryQueue_;
  }
  auto call = [this, weak] {
    if (auto d = weak.lock()) d->netServiceDidPublish(*this);
  };
  if (queue) dispatch_async(queue, call); else call();
}

// Runs on Avahi's thread (or under its lock).
void NSNetService::registerService() {
  Impl& impl = *impl_;
  if (!impl.group) {
    // The group callback runs on Avahi's thread: established means published, collision and
    // failure are reported with their codes, and any other state is ignored.
    impl.group = avahi_entry_group_new(
        impl.client,
        [](AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
          auto* self = static_cast<NSNetService*>(userdata);
          if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) self->reportSuccess();
          if (state == AVAHI_ENTRY_GROUP_COLLISION) self->reportFailure(NSNetServicesCollisionError);
          if (state == AVAHI_ENTRY_GROUP_FAILURE) self->reportFailure(NSNetServicesUnknownError);
        },
        this);
    if (!impl.group) {
      reportFailure(NSNetServicesUnknownError);
      return;
    }
  }
  std::string name = this->name();
  // An empty name publishes under the host's own name.
  if (name.empty()) name = avahi_client_get_host_name(impl.client);
  const std::string domain = WithoutFinalDot(domain_);
  AvahiStringList* txt = StringListFromTXT(txt_);
  int rc = avahi_entry_group_add_service_strlst(impl.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                WithoutFinalDot(type_).c_str(),
                                                domain.empty() ? nullptr : domain.c_str(), nullptr,
                                                static_cast<uint16_t>(port_), txt);
  avahi_string_list_free(txt);
  // Commit runs only when adding succeeded. A rejected service type maps to the bad-argument code,
  // and every other failure, a failed commit included, maps to the unknown code.
  if (rc < 0 || avahi_entry_group_commit(impl.group) < 0) {
    reportFailure(rc == AVAHI_ERR_INVALID_SERVICE_TYPE ? NSNetServicesBadArgumentError : NSNetServicesUnknownError);
    return;
  }
  // name() may be read from other threads while this runs on Avahi's thread.
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

void NSNetService::publish() {
  // A second publish while one is live does nothing; stop() must come first.
  if (impl_) return;
  impl_ = std::make_unique<Impl>();
  impl_->poll = avahi_threaded_poll_new();
  if (!impl_->poll) {
    impl_.reset();
    reportFailure(NSNetServicesUnknownError);
    return;
  }
  int error = 0;
  // No daemon (or no system bus): the client is not made and nothing runs.
  impl_->client = avahi_client_new(
      avahi_threaded_poll_get(impl_->poll), static_cast<AvahiClientFlags>(0),
      [](AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<NSNetService*>(userdata);
        if (!self->impl_) return;
        // The callback can run before avahi_client_new returns, so it records the client itself
        // for registerService to use.
        self->impl_->client = client;
        if (state == AVAHI_CLIENT_S_RUNNING) self->registerService();
        if (state == AVAHI_CLIENT_FAILURE) self->reportFailure(NSNetServicesUnknownError);
      },
      this, &error);
  if (!impl_->client) {
    avahi_threaded_poll_free(impl_->poll);
    impl_.reset();
    reportFailure(NSNetServicesUnknownError);
    return;
  }
  avahi_threaded_poll_start(impl_->poll);
}

void NSNetService::stop() {
  if (!impl_) return;
  // The poll is stopped first so that no callback runs while the group and client are freed.
  avahi_threaded_poll_stop(impl_->poll);
  if (impl_->group) avahi_entry_group_free(impl_->group);
  avahi_client_free(impl_->client);
  avahi_threaded_poll_free(impl_->poll);
  impl_.reset();
}

bool NSNetService::setTXTRecordData(const std::optional<std::vector<uint8_t>>& data) {
  // Stored even before publishing; registerService reads txt_ when it adds the service.
  txt_ = data;
  if (!impl_ || !impl_->group) return true;
  // The group belongs to Avahi's thread, so changing it from here needs the poll's lock.
  avahi_threaded_poll_lock(impl_->poll);
  AvahiStringList* txt = StringListFromTXT(txt_);
  const std::string domain = WithoutFinalDot(domain_);
  int rc = avahi_entry_group_update_service_txt_strlst(impl_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       static_cast<AvahiPublishFlags>(0), name().c_str(),
                                                       WithoutFinalDot(type_).c_str(),
                                                       domain.empty() ? nullptr : domain.c_str(), txt);
  avahi_string_list_free(txt);
  avahi_threaded_poll_unlock(impl_->poll);
  return rc >= 0;
}

std::vector<uint8_t> NSNetService::dataFromTXTRecordDictionary(const std::map<std::string, std::string>& txt) {
  std::vector<uint8_t> data;
  for (const auto& [key, value] : txt) {
    std::string entry = key + "=" + value;
    // The length prefix is one byte, so an entry is cut to 255 bytes. For example {"a":"b"} gives
    // {3,'a','=','b'}, and entries follow the map's key order.
    if (entry.size() > 255) entry.resize(255);
    data.push_back(static_cast<uint8_t>(entry.size()));
    data.insert(data.end(), entry.begin(), entry.end());
  }
  return data;
}
