// A shared library for the loader tests: one exported function, everything else hidden.
#define FIXTURE_API __attribute__((visibility("default")))

extern "C" FIXTURE_API int MarrowFixtureAnswer() {
  return 42;
}
