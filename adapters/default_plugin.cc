#include "adapters/default_plugin.h"

CRF_DefaultPlugin::CRF_DefaultPlugin() : CRF_OESPlugin(oes_version::kNone) {
  texts_.oes_name = "Default";
}

bool CRF_DefaultPlugin::Load(std::unique_ptr<SignLibrary>) { return true; }
void CRF_DefaultPlugin::Unload() {}
