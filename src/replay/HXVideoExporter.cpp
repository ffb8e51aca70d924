#include "replay/HXVideoExporter.h"

HXVideoExporter& HXVideoExporter::sharedManager() {
  static auto* exporter = new HXVideoExporter();  // lives for the process
  return *exporter;
}
