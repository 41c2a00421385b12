// What the server asks a provider host to load, and what the host reports
// back: the outcome of opening the library, detecting its generation and
// letting the generation's adapter load it, and the provider's texts.
#pragma once

#include <cstdint>
#include <string>

#include "isolation/wire_values.h"

struct ProviderLoadRequest {
  std::string resolved_path;  // the trusted file to open
  std::string oes_path;       // the path the adapter keeps as its OESPath
  std::string file_name;
  // How many calls the provider may run at once: the host serves that many
  // side by side (1: one at a time, in the order they came).
  uint32_t parallel_calls = 1;
};

struct ProviderLoadReport {
  bool opened = false;
  std::string open_error;          // the system's reason when the library did not open
  std::string generation;          // the generation's name, once opened
  std::string information_export;  // the export the provider's name comes from
  bool has_information_export = false;
  bool loaded = false;  // the adapter's Load succeeded
  // The adapter's generation code and texts after Load (also after a failed
  // one).
  int32_t oes_version = 0;
  ProviderTexts texts;
  // Set on the server's side, never sent: the host ended, or could not
  // start, before it reported (open_error says how).
  bool host_failed = false;
};

template <>
struct WireValue<ProviderLoadRequest>
    : RecordWire<ProviderLoadRequest, &ProviderLoadRequest::resolved_path,
                 &ProviderLoadRequest::oes_path, &ProviderLoadRequest::file_name,
                 &ProviderLoadRequest::parallel_calls> {};

template <>
struct WireValue<ProviderLoadReport>
    : RecordWire<ProviderLoadReport, &ProviderLoadReport::opened, &ProviderLoadReport::open_error,
                 &ProviderLoadReport::generation, &ProviderLoadReport::information_export,
                 &ProviderLoadReport::has_information_export, &ProviderLoadReport::loaded,
                 &ProviderLoadReport::oes_version, &ProviderLoadReport::texts> {};
