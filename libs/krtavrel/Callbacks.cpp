/*
 * Turns each MQTT client event into a KRDeliveryWorker::Event and posts it to the live
 * subscriber's worker. Every handler body runs inside guarded, so no exception reaches the
 * library's thread. When no subscriber is live, withLive finds none and the event is dropped.
 */
#include "krtavrel/Callbacks.h"

#include <Poco/Exception.h>

#include <exception>

#include "krtavrel/KRConsole.h"
#include "krtavrel/KRDeliveryWorker.h"
#include "krtavrel/KRSubscriber.h"
#include "krtavrel/KRUtilities.h"

namespace KRN::Tavrel {

namespace {

using Event = KRDeliveryWorker::Event;

void postToLive(Event event) {
  // The event is moved into the worker's queue only inside withLive, under the lock that keeps the
  // subscriber alive.
  KRSubscriber::withLive([&](KRSubscriber& live) { live.deliveries().post(std::move(event)); });
}

template <class Work>
void guarded(const char* where, Work&& work) {
  try {
    work();
  } catch (const Poco::Exception& e) {
    printLine(std::string("An error has occurred in in the ") + where + " callback. " + e.displayText());
  } catch (const std::exception& e) {
    printLine(std::string("An error has occurred in in the ") + where + " callback. " + e.what());
  } catch (...) {
    printLine(std::string("An error has occurred in in the ") + where + " callback. ");
  }
}

}  // namespace

int Callbacks::SubscribeCallback(std::string topic, std::string payload) {
  // If the conversion throws, guarded prints the error and nothing is posted.
  guarded("subscribe", [&] {
    KRUtilities::convert(topic, payload);
    postToLive({Event::Kind::Message, std::move(topic), std::move(payload), 0});
  });
  return 0;
}

int Callbacks::DisconnectCallback() {
  guarded("disconnect", [&] { postToLive({Event::Kind::Disconnect, {}, {}, 0}); });
  return 0;
}

int Callbacks::ReconnectCallback(int code) {
  guarded("reconnect", [&] { postToLive({Event::Kind::Reconnect, {}, {}, code}); });
  return 0;
}

int Callbacks::ResubscribeCallback(int code) {
  guarded("resubscribe", [&] { postToLive({Event::Kind::Resubscribe, {}, {}, code}); });
  // Unlike the other handlers, this one hands back the code it was given.
  return code;
}

}  // namespace KRN::Tavrel
