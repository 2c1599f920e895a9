// frctl replay FILE [--speed X]: a recording of fiscal-sim sent again.
#include <cstdlib>
#include <fstream>

#include "frctl/frctl.h"
#include "replay.h"

namespace frctl {

int cmdReplay(Context& c, const Args& a) {
  frhost::ReplayOptions options;
  options.timeoutMs = c.timeoutMs;
  if (a.has("speed")) {
    const std::string v = a.get("speed");
    char* end = nullptr;
    options.speed = std::strtod(v.c_str(), &end);
    if (v.empty() || end == nullptr || *end != '\0' || !(options.speed > 0) || options.speed > 1000000)
      return c.usage("--speed takes a factor above 0 (1: the recorded pauses, 2: half of them): '" + v + "'");
  }
  const std::string file = a.pos[0];
  std::ifstream in(file);
  if (!in) return c.usage("cannot read " + file);
  frhost::Recording recording;
  std::string error;
  if (!frhost::readRecording(in, &recording, &error)) return c.usage(file + ": " + error);

  std::unique_ptr<frhost::Transport> line =
      c.tcpPort >= 0 ? frhost::openTcp(static_cast<uint16_t>(c.tcpPort), c.timeoutMs, &error)
                     : frhost::openSerial(c.port, &error, c.anyDevice);
  if (!line) return c.lineFailure(error + " (is the register running? start it with 'make run')");
  if (c.trace) line = std::make_unique<frhost::TracingTransport>(std::move(line), std::cerr);
  const frhost::ReplayOutcome r = frhost::replay(*line, recording, options);

  JsonValue o = JsonValue::object();
  o.set("requests", static_cast<unsigned long>(r.requests));
  o.set("answers", static_cast<unsigned long>(r.answers));
  if (r.same) {
    std::string human = "replayed " + std::to_string(r.requests) + " requests of " + file + ": " +
                        std::to_string(r.answers) + " answers as recorded (fiscal signs and times aside)\n";
    if (recording.starts > 1)
      human += "note: the recording holds " + std::to_string(recording.starts - 1) +
               " restart(s) of the register; the register replayed to was not restarted\n";
    return c.emit(o, human);
  }
  const bool noAnswer = r.difference.find("no answer within") != std::string::npos ||
                        r.difference.find("could not be sent") != std::string::npos;
  if (c.json) {
    JsonValue w = JsonValue::object();
    w.set("ok", false);
    w.set("error", noAnswer ? "line" : "difference");
    w.set("message", file + " " + r.difference);
    w.set("data", o);
    std::cout << w.dump() << "\n";
  }
  std::cerr << "frctl: " << file << " " << r.difference << "\n";
  return noAnswer ? kExitLine : kExitResult;
}

}  // namespace frctl
