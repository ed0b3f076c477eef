#pragma once
// The loopback host: the same page and command channel as the window, served
// over HTTP on 127.0.0.1 for browser tests, benchmarks and headless machines.
//
//   POST /ipc/invoke   header x-quarn-ipc-token: TOKEN, body {"cmd", "args"}
//                      -> 200 {"ok": true, "value": V} | {"ok": false, "error": T}
//   GET  /ipc/events?token=TOKEN  -> text/event-stream, one `event:`/`data:`
//                      pair per back-end event, in emission order
//   GET  /…?token=TOKEN, /t/TOKEN/…   the embedded page's files; a document
//                      names its files relative to /t/TOKEN/, so that the
//                      token never leaves the page's own addresses (no cookie)
//
// Every request needs the token and a Host header naming the loopback address
// and port (127.0.0.1, or localhost where [::1] on the port is this host's
// too); anything else is answered 403 and runs nothing, and two Host or two
// Origin headers 400. Both are checked
// on the request's head: a refused request's body is never read, and its
// connection is closed at once.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/context.h"
#include "shell/hooks.h"

namespace quarn::shell {

class LoopbackHost {
 public:
  LoopbackHost(App& app, const CommandTable& table, const AppContext& context, HostHooks hooks = {});
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // Binds 127.0.0.1:port (0: a port free there and on [::1]), and [::1] on
  // the same port where the machine has it; answers the bound port. Throws
  // Error when 127.0.0.1:port cannot be bound.
  uint16_t listen(uint16_t port);
  // True when another program holds [::1] on the port: requests naming
  // localhost are refused (a browser may send them to that program instead).
  bool localhost_refused() const;
  const std::string& token() const;
  // Runs the loop on the calling thread (it becomes the main thread), with
  // the setup hook queued first, until stop(), a signal, or an exit request.
  int run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `quarn --serve`: listens, prints the address line and runs the loop.
int run_loopback_host(App& app, const CommandTable& table, const AppContext& context, uint16_t port,
                      const HostHooks& hooks);

}  // namespace quarn::shell
