/* The module boundary header used from plain C: the layout checks, and one send through a
 * registration the way a module written in C makes it. Exits 0 on success. */
#include <stdio.h>
#include <string.h>

#include "module_abi_layout_checks.h"

static PluginRegistration* g_registration;
static int g_received;

static void Receive(CommandMessage* message) {
  if (message->sender != NULL && strcmp(message->command, "C_TEST") == 0) {
    message->result = 42;
    message->text = "answered";
    ++g_received;
  }
}

/* Stands in for the host: delivers to the one registered party unless it is the sender. */
static void Send(CommandMessage* message) {
  if (message->sender != g_registration->moduleHandle) {
    g_registration->receiveEntry(message);
  }
}

static void RegisterModule(PluginRegistration* registration) {
  g_registration = registration;
  registration->receiveEntry = Receive;
}

int main(void) {
  static int handleTag;
  PluginRegistration registration = {Send, NULL, &handleTag, 0};
  CommandMessage message;
  RegisterModuleEntry entry = RegisterModule;

  entry(&registration);
  memset(&message, 0, sizeof message);
  message.command = "C_TEST";
  message.sender = (ModuleHandle)&g_received;
  registration.sendEntry(&message);
  message.sender = registration.moduleHandle; /* its own broadcast: not delivered */
  registration.sendEntry(&message);

  if (g_received != 1 || message.result != 42 || strcmp(message.text, "answered") != 0) {
    fprintf(stderr, "C round trip failed: received %d, result %lld\n", g_received,
            (long long)message.result);
    return 1;
  }
  return 0;
}
