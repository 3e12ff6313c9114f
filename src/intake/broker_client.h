// A client of the MQTT broker (MQTT 5, Debian's libmosquitto): connects with
// the settings' address, credentials and TLS files, keeps connecting again
// after the broker went away (with a pause that grows to a few seconds), and
// tells its owner what arrives. Used by the station's broker intake and by
// the central side's ermolux-fleet.
//
// Every handler runs on the client's own thread. A delivery at QoS 1 is
// acknowledged to the broker only after the message handler has returned:
// what the handler has made safe before it returns is never lost, and a
// program killed inside the handler gets the message again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "intake/mqtt_settings.h"

struct mosquitto;

namespace ermolux {

using UserProperties = std::vector<std::pair<std::string, std::string>>;

struct BrokerMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retained = false;
  UserProperties user_properties;
  std::string response_topic;  // MQTT 5: where the sender wants an answer
  std::string correlation;     // ... and what to give back with it

  // The value of the first user property called `name`.
  std::optional<std::string> UserProperty(const std::string& name) const;
};

struct BrokerPublication {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
  std::uint32_t expiry_seconds = 0;  // message expiry; 0: none
  UserProperties user_properties;
  std::string response_topic;
  std::string correlation;
};

class BrokerClient {
 public:
  struct Options {
    std::string client_id;  // empty: one the library makes (only without a kept session)
    // The broker keeps the session (subscriptions, messages at QoS 1 that
    // arrive meanwhile) this long after a disconnection; 0: it ends then.
    // A session that is kept is also taken up again at each connection.
    std::uint32_t session_expiry = 0;
    int keepalive_seconds = 30;
    // The largest packet the broker may send this client (it drops larger
    // messages for it); 0: no limit.
    std::uint32_t maximum_packet_size = 0;
    std::optional<BrokerPublication> will;  // published by the broker when the connection breaks
  };
  struct Handlers {
    // Connected (again); `session_present`: the broker still had the session.
    std::function<void(bool session_present)> connected;
    // The connection could not be made or was lost; `refused`: the broker
    // answered the connection with a refusal (credentials, identity).
    // last_connection_length() tells how long the lost one lasted.
    std::function<void(const std::string& why, bool refused)> disconnected;
    std::function<void(const BrokerMessage& message)> message;
    // The broker acknowledged the publication `id` (QoS 1); `refusal` is
    // empty when it took it, and says why otherwise (not authorized, ...).
    std::function<void(int id, const std::string& refusal)> published;
    // The broker answered the subscription `id`; `granted` false when refused.
    std::function<void(int id, bool granted)> subscribed;
  };

  // `password` may be empty (none). Nothing connects before Start.
  BrokerClient(BrokerSettings settings, std::string password, Options options, Handlers handlers);
  ~BrokerClient();
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;

  // Sets the credentials and TLS files up and starts the client's thread;
  // false with `problem` when they cannot be used (nothing starts then).
  bool Start(std::string& problem);

  // How the client leaves the broker in Stop.
  enum class Leave {
    kKeepSession,  // a normal disconnection: the session stays for its expiry
    kEndSession,   // the session ends now
    kWithWill,     // the broker publishes the will as if the connection broke
  };
  // Disconnects (after what is queued has been sent, within a second) and
  // ends the client's thread; nothing when not started.
  void Stop(Leave leave = Leave::kKeepSession);

  // Queues a publication (QoS 1 ones survive a reconnection); its id, or 0
  // when it cannot be queued. Any thread.
  int Publish(const BrokerPublication& publication);
  // Subscribes to `filter` with MQTT 5's subscription options (`options`,
  // e.g. kRetainAsPublished | kNoRetainedOnSubscribe); the id, or 0. Any
  // thread; usually from `connected`.
  int Subscribe(const std::string& filter, int qos, int options = 0);
  // A message that was published retained keeps its flag when it is passed on.
  static constexpr int kRetainAsPublished = 0x08;
  // No retained message is sent when the subscription is made.
  static constexpr int kNoRetainedOnSubscribe = 0x20;

  bool connected() const { return connected_; }
  // How long the latest connection lasted (zero when it was never made);
  // for the `disconnected` handler.
  std::chrono::milliseconds last_connection_length() const { return last_length_; }

 private:
  friend struct BrokerCallbacks;
  void Run();
  // Sleeps `pause` or until Stop.
  void Pause(std::chrono::milliseconds pause);

  BrokerSettings settings_;
  std::string password_;
  Options options_;
  Handlers handlers_;
  mosquitto* client_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> leave_{0};
  std::string refusal_;  // the broker's refusal of the latest connection (client thread)
  std::chrono::steady_clock::time_point connected_since_;  // client thread
  std::atomic<std::chrono::milliseconds> last_length_{std::chrono::milliseconds(0)};
  std::mutex pause_mutex_;
  std::condition_variable pause_;
};

}  // namespace ermolux
