// The feed's push: from FeedServer::publish to a WebSocket client on loopback holding the frame,
// both on this thread's GLib main loop, as the program runs them. Each iteration is timed by hand
// (UseManualTime); the counters give the minimum, median and 95th percentile in microseconds.
//   build/bench/onair/onair_feed_bench
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/soup/feed_server_soup.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
  SoupSession* session = soup_session_new();
  SoupWebsocketConnection* socket = nullptr;
  size_t frames = 0;
};

void turnUntil(const bool& done) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

void BM_PublishToFrame(benchmark::State& state) {
  auto server = vantrel::makeSoupFeedServer();
  if (!server->apply({.enabled = true, .port = 0}).empty()) {
    state.SkipWithError("the feed could not listen");
    return;
  }
  Client client;
  const std::string url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/ws";
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  bool connected = false;
  struct Call {
    Client* client;
    bool* done;
  } call{&client, &connected};
  soup_session_websocket_connect_async(
      client.session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        c->client->socket =
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        *c->done = true;
      },
      &call);
  turnUntil(connected);
  g_object_unref(msg);
  if (!client.socket) {
    state.SkipWithError("no WebSocket");
    return;
  }
  g_signal_connect(client.socket, "message",
                   G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes*, gpointer data) {
                     ++static_cast<Client*>(data)->frames;
                   }),
                   &client);
  // The frame sent on connect.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (client.frames == 0 && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);

  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    const std::string now = R"({"title":"Track )" + std::to_string(++n) +
                            R"(","artist":"Artist","album":"Album","bpm":124.0,"key":"8A",)"
                            R"("deck":"L","audibleAt":1765990000.5,"confirmedAt":1765990010.6,)"
                            R"("estimated":false,"session":"12","onAir":true})";
    const size_t before = client.frames;
    const auto start = Clock::now();
    server->publish(now, "{}");
    while (client.frames == before) g_main_context_iteration(nullptr, TRUE);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["min_us"] = samples.front();
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p95_us"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  }
  g_signal_handlers_disconnect_by_data(client.socket, &client);
  soup_websocket_connection_close(client.socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  g_object_unref(client.socket);
  g_object_unref(client.session);
}
BENCHMARK(BM_PublishToFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
