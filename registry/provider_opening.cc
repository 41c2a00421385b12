/*
 * Turns a load request into an adapter, filling the report step by step as opening, detection and
 * loading proceed. The library is owned here until Load takes it over, so whatever must be asked
 * of it comes before that call.
 */
#include "registry/provider_opening.h"

#include <string>
#include <utility>

#include "library/sign_library.h"
#include "registry/generation_detection.h"
#include "util/console.h"

std::unique_ptr<CRF_OESPlugin> OpenProvider(const ProviderLoadRequest& request, LogCallback log,
                                            ProviderLoadReport* report) {
  const auto send = [log](int level, const std::string& text) {
    if (log != nullptr) log(level, text);
  };
  auto library = std::make_unique<SignLibrary>(request.resolved_path, request.file_name);
  const bool opened = library->Open();
  // Read before the result of Open is looked at, so skipped companions are logged for a failed
  // open too, where they may explain it.
  for (const platform::SkippedCompanion& companion : library->SkippedCompanions()) {
    send(1,
         "Untrusted Companion Library Skipped: " + companion.path + " (" + companion.reason + ")");
  }
  if (!opened) {
    send(0, "Load failed,Because: " + library->LastError());
    report->open_error = library->LastError();
    // On this path the generation, information export and loaded fields keep what the caller had
    // put in the report.
    return nullptr;
  }
  report->opened = true;

  const GenerationTraits& generation = TraitsOf(DetectGeneration(*library, log));
  report->generation = generation.name;
  send(2, generation.message + request.oes_path);
  if (generation.message_printed) PrintLine(generation.message + request.oes_path);
  // Asked before the adapter takes the library, to tell why a Load failed.
  report->information_export = generation.information_export;
  report->has_information_export = library->Resolve(generation.information_export) != nullptr;
  std::unique_ptr<CRF_OESPlugin> adapter = generation.create_adapter();
  adapter->SetLogCallback(log);
  adapter->SetOESPath(request.oes_path);
  report->loaded = adapter->Load(std::move(library));
  return adapter;
}
