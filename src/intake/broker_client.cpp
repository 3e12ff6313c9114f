/*
 * Keeps one libmosquitto client connected from a thread of its own. Start configures the client
 * and launches Run, which connects, drives the network loop and, when that fails, reports, pauses
 * and tries again. The library's callbacks fire inside that loop; they note the connection's state
 * for Run and pass events to the owner's handlers. Publish and Subscribe may come from other
 * threads and need a client made by Start. Stop only sets flags and joins: the disconnection
 * itself is done by Run on its way out.
 */
#include "intake/broker_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ermolux {
namespace {

using namespace std::chrono_literals;

// The pause before connecting again grows from the first to the last.
constexpr auto kFirstPause = 250ms;
constexpr auto kLongestPause = 5000ms;
// ... and, after the broker refused the client, up to this: the refusal
// stands until someone changes the credentials at either end.
constexpr auto kLongestPauseAfterRefusal = 30000ms;
// The pause starts again from the first only after a connection that lasted
// this long: one the broker ends at once (another client took the same id
// over) is not tried again and again without a pause.
constexpr auto kSteadyConnection = 10000ms;
// How long the client's loop waits for the network at a time (it is woken
// at once by a publication of another thread).
constexpr int kLoopMilliseconds = 100;
// How long Stop lets the disconnection take.
constexpr auto kLeaveTime = 1000ms;
// The system's authorities, for mqtts:// without `ca`.
constexpr const char* kSystemAuthorities = "/etc/ssl/certs";

// The library's initialisation is for the whole process, however many clients there are.
std::once_flag library_once;

// For this one code the reason is in errno, so the text must be fetched before another call
// changes it.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// The properties of a publication; the caller frees them.
mosquitto_property* PropertiesOf(const BrokerPublication& publication) {
  mosquitto_property* properties = nullptr;
  // Left out at 0: without the property a message does not expire.
  if (publication.expiry_seconds > 0)
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                 publication.expiry_seconds);
  for (const auto& [name, value] : publication.user_properties)
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                       value.c_str());
  if (!publication.response_topic.empty())
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                  publication.response_topic.c_str());
  if (!publication.correlation.empty())
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                  publication.correlation.data(),
                                  static_cast<uint16_t>(publication.correlation.size()));
  return properties;
}

// Copies everything out, because libmosquitto frees the message and its properties once the
// callback has returned.
BrokerMessage MessageOf(const mosquitto_message& message, const mosquitto_property* properties) {
  BrokerMessage out;
  out.topic = message.topic != nullptr ? message.topic : "";
  if (message.payload != nullptr && message.payloadlen > 0)
    out.payload.assign(static_cast<const char*>(message.payload),
                       static_cast<std::size_t>(message.payloadlen));
  out.qos = message.qos;
  out.retained = message.retain;
  char* name = nullptr;
  char* value = nullptr;
  // The first read starts at the list's head; the later ones pass true to skip the property just
  // read, or the same pair would be found forever. Each read allocates the name and value, which
  // are freed here.
  for (const mosquitto_property* at =
           mosquitto_property_read_string_pair(properties, MQTT_PROP_USER_PROPERTY, &name, &value,
                                               false);
       at != nullptr;
       at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
    out.user_properties.emplace_back(name, value);
    std::free(name);
    std::free(value);
    name = value = nullptr;
  }
  char* topic = nullptr;
  if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false) != nullptr) {
    out.response_topic = topic;
    std::free(topic);
  }
  void* data = nullptr;
  uint16_t length = 0;
  // Correlation data is binary and may hold zero bytes, so it is copied by its length.
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length, false) !=
      nullptr) {
    out.correlation.assign(static_cast<const char*>(data), length);
    std::free(data);
  }
  return out;
}

}  // namespace

// libmosquitto's callbacks, on the client's thread.
struct BrokerCallbacks {
  static void Connected(mosquitto*, void* object, int reason, int flags, const mosquitto_property*) {
    auto& self = *static_cast<BrokerClient*>(object);
    // A refusal is only noted here. Run reports it through `disconnected` once the network loop
    // has ended.
    if (reason != 0) {
      self.refusal_ = mosquitto_reason_string(reason);
      return;
    }
    self.connected_ = true;
    self.connected_since_ = std::chrono::steady_clock::now();
    // Bit 0 of the flags is MQTT's "session present". `connected_` is set before the handler runs,
    // so the handler already sees the client as connected.
    if (self.handlers_.connected) self.handlers_.connected((flags & 1) != 0);
  }
  static void Message(mosquitto*, void* object, const mosquitto_message* message,
                      const mosquitto_property* properties) {
    auto& self = *static_cast<BrokerClient*>(object);
    if (self.handlers_.message && message != nullptr)
      self.handlers_.message(MessageOf(*message, properties));
  }
  static void Published(mosquitto*, void* object, int id, int reason, const mosquitto_property*) {
    auto& self = *static_cast<BrokerClient*>(object);
    // Reason codes from 128 on refuse; below (no subscriber yet, ...) take it.
    if (self.handlers_.published)
      self.handlers_.published(id, reason >= 128 ? mosquitto_reason_string(reason) : "");
  }
  static void Subscribed(mosquitto*, void* object, int id, int count, const int* granted,
                         const mosquitto_property*) {
    auto& self = *static_cast<BrokerClient*>(object);
    // Codes below 128 are the granted QoS, the others refusals. Granted {1, 0} gives true; {1,
    // 135} and an empty answer give false.
    bool all = count > 0;
    for (int i = 0; i < count; ++i) all = all && granted[i] < 128;
    if (self.handlers_.subscribed) self.handlers_.subscribed(id, all);
  }
};

// MQTT 5 allows a name to occur more than once; later values are reached only through the list.
std::optional<std::string> BrokerMessage::UserProperty(const std::string& name) const {
  for (const auto& [key, value] : user_properties)
    if (key == name) return value;
  return std::nullopt;
}

BrokerClient::BrokerClient(BrokerSettings settings, std::string password, Options options,
                           Handlers handlers)
    : settings_(std::move(settings)),
      password_(std::move(password)),
      options_(std::move(options)),
      handlers_(std::move(handlers)) {}

BrokerClient::~BrokerClient() {
  // The thread uses the client until it ends, so it must be joined before the client is destroyed.
  Stop();
  if (client_ != nullptr) mosquitto_destroy(client_);
}

bool BrokerClient::Start(std::string& problem) {
  // Already running: nothing is configured again. After Stop the thread is no longer joinable, so
  // Start can be called anew and takes up the same client.
  if (thread_.joinable()) return true;
  std::call_once(library_once, [] { mosquitto_lib_init(); });
  if (client_ == nullptr) {
    // A kept session is taken up again: no clean start.
    client_ = mosquitto_new(options_.client_id.empty() ? nullptr : options_.client_id.c_str(),
                            options_.session_expiry == 0, this);
    // One cause is an empty client id together with a kept session: the library makes up an id
    // only for a clean start.
    if (client_ == nullptr) {
      problem = "cannot make a client: " + std::string(std::strerror(errno));
      return false;
    }
  }
  // Must come before the connection: the properties used for the will, the publications and the
  // connection itself belong to MQTT 5.
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  // The client's loop is this object's thread: publications of other
  // threads are queued for it.
  mosquitto_threaded_set(client_, true);
  if (!settings_.user.empty()) {
    const int rc = mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                             password_.empty() ? nullptr : password_.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      problem = "the user name cannot be used: " + ErrorText(rc);
      return false;
    }
  }
  if (settings_.tls) {
    // Either the given authority file or the system's directory is used, never both. An empty
    // certificate or key goes in as null, which means no client certificate.
    const int rc = mosquitto_tls_set(client_, settings_.ca.empty() ? nullptr : settings_.ca.c_str(),
                                     settings_.ca.empty() ? kSystemAuthorities : nullptr,
                                     settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                                     settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      problem = "the TLS files cannot be used (ca, cert, key): " + ErrorText(rc);
      return false;
    }
    // The broker's certificate is checked, and its name against the host.
    mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
    mosquitto_tls_insecure_set(client_, false);
  }
  if (options_.will) {
    const BrokerPublication& will = *options_.will;
    mosquitto_property* properties = PropertiesOf(will);
    const int rc =
        mosquitto_will_set_v5(client_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                              will.payload.data(), will.qos, will.retain, properties);
    // On success the library owns the will's properties, so they are freed only on failure.
    if (rc != MOSQ_ERR_SUCCESS) {
      mosquitto_property_free_all(&properties);
      problem = "the will cannot be set: " + ErrorText(rc);
      return false;
    }
  }
  mosquitto_connect_v5_callback_set(client_, &BrokerCallbacks::Connected);
  mosquitto_message_v5_callback_set(client_, &BrokerCallbacks::Message);
  mosquitto_publish_v5_callback_set(client_, &BrokerCallbacks::Published);
  mosquitto_subscribe_v5_callback_set(client_, &BrokerCallbacks::Subscribed);
  // Reset before the thread starts; left true by an earlier Stop, it would make Run end at once.
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void BrokerClient::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(pause_mutex_);
  // The predicate keeps a spurious wake-up from cutting the pause short, and returns at once when
  // Stop came first.
  pause_.wait_for(lock, pause, [&] { return stopping_.load(); });
}

void BrokerClient::Run() {
  auto pause = std::chrono::milliseconds(kFirstPause);
  while (!stopping_) {
    // An old refusal must not be reported as the reason for the next failure.
    refusal_.clear();
    // The session's properties go with every connection (libmosquitto's
    // own reconnection would leave them out).
    mosquitto_property* properties = nullptr;
    if (options_.session_expiry > 0)
      mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                   options_.session_expiry);
    if (options_.maximum_packet_size > 0)
      mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                   options_.maximum_packet_size);
    int rc = mosquitto_connect_bind_v5(client_, settings_.host.c_str(), settings_.port,
                                       options_.keepalive_seconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    // Success means only that the connection was opened and the request sent. The broker's answer
    // arrives within the loop below, where Connected sets `connected_` or `refusal_`.
    if (rc == MOSQ_ERR_SUCCESS) {
      while (!stopping_) {
        // Returns after at most about 100 ms without traffic, which bounds how late `stopping_` is
        // noticed.
        rc = mosquitto_loop(client_, kLoopMilliseconds, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
      }
    }
    // Leaves before `connected_` is cleared, since the code after the loop needs it to decide
    // whether there is a connection to close. `disconnected` is not called for a stop.
    if (stopping_) break;
    // Reads and clears in one step. `connected_since_` belongs to this round only when the flag
    // was set; otherwise the length is zero.
    const bool was_connected = connected_.exchange(false);
    const bool refused = !refusal_.empty();
    last_length_ = was_connected ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - connected_since_)
                                 : std::chrono::milliseconds(0);
    // Called after `last_length_` is stored, because the handler may ask for it.
    if (handlers_.disconnected) handlers_.disconnected(refused ? refusal_ : ErrorText(rc), refused);
    if (last_length_.load() >= kSteadyConnection) pause = kFirstPause;
    Pause(pause);
    // Failures in a row wait 250, 500, 1000, 2000, 4000 and then 5000 ms; with refusals it goes on
    // over 8000 and 16000 to 30000. An ordinary failure after that waits the 30000 still due and
    // brings the next pause back to 5000.
    pause = std::min(pause * 2, refused ? kLongestPauseAfterRefusal : kLongestPause);
  }
  if (!connected_) return;
  const int leave = leave_;
  mosquitto_property* properties = nullptr;
  // An expiry sent with the disconnection replaces the one given at connection, so 0 ends the
  // session now.
  if (leave == static_cast<int>(Leave::kEndSession))
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0);
  mosquitto_disconnect_v5(client_,
                          leave == static_cast<int>(Leave::kWithWill) ? MQTT_RC_DISCONNECT_WITH_WILL_MSG
                                                                      : 0,
                          properties);
  mosquitto_property_free_all(&properties);
  const auto end = std::chrono::steady_clock::now() + kLeaveTime;
  // Disconnecting only queues a packet; these turns of the loop send it and what was queued
  // before, until the connection is closed or the time is up.
  while (std::chrono::steady_clock::now() < end && mosquitto_loop(client_, 50, 1) == MOSQ_ERR_SUCCESS) {
  }
  connected_ = false;
}

// Not to be called from a handler: handlers run on the client's thread, which cannot join itself.
void BrokerClient::Stop(Leave leave) {
  if (!thread_.joinable()) return;
  // Stored before `stopping_`, so that Run finds the chosen way of leaving once it sees the stop.
  leave_ = static_cast<int>(leave);
  {
    // Under the mutex the flag cannot change between Pause's check and its sleep, where the
    // notification would be missed and the whole pause waited out.
    std::lock_guard lock(pause_mutex_);
    stopping_ = true;
  }
  pause_.notify_all();
  thread_.join();
}

int BrokerClient::Publish(const BrokerPublication& publication) {
  if (client_ == nullptr) return 0;
  mosquitto_property* properties = PropertiesOf(publication);
  int id = 0;
  const int rc =
      mosquitto_publish_v5(client_, &id, publication.topic.c_str(),
                           static_cast<int>(publication.payload.size()), publication.payload.data(),
                           publication.qos, publication.retain, properties);
  // The library has made its own copy of the properties, so these are freed whatever the result.
  mosquitto_property_free_all(&properties);
  // While the connection is down a publication at QoS 1 is kept and sent
  // once it is back, though libmosquitto answers "no connection".
  if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && publication.qos > 0 && id != 0)) return id;
  // A QoS 0 publication without a connection ends here, as nothing keeps it for later.
  return 0;
}

// Unlike a QoS 1 publication, a subscription made without a connection is not kept: it gives 0 and
// has to be made again. The id is the one later passed to the `subscribed` handler.
int BrokerClient::Subscribe(const std::string& filter, int qos, int options) {
  if (client_ == nullptr) return 0;
  int id = 0;
  const int rc = mosquitto_subscribe_v5(client_, &id, filter.c_str(), qos, options, nullptr);
  return rc == MOSQ_ERR_SUCCESS ? id : 0;
}

}  // namespace ermolux
