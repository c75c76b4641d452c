// Diagnostics of the simulator: one line per event on standard error.
#ifndef PHONE_SIM_LOG_H_
#define PHONE_SIM_LOG_H_

namespace phonesim {

// Writes "phone-sim: <message>\n" to standard error. Safe from any thread.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Like Log, but only after SetVerbose(true).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetVerbose(bool verbose);

// Silences Log as well (a fuzzer feeds the phone mostly broken input). Off by default.
void SetQuiet(bool quiet);

}  // namespace phonesim

#endif  // PHONE_SIM_LOG_H_
