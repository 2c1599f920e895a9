// The control panel's routes for faults and the printer's pace:
//
//   GET  /api/faults                 {"faults":[{"placement":..., "applied":bool}], "printSpeed":MM_PER_S}
//   POST /api/faults                 body: a --fault PLACEMENT (text, or {"fault":"PLACEMENT"})
//   POST /api/printer/speed?mm-per-s=X   the printer's pace (0: at once)
#pragma once

namespace sim {

class FaultPlan;
class PanelHttp;
class PrinterEmulator;

// printer may be null (no built-in printer).
void addFaultRoutes(PanelHttp& srv, FaultPlan* plan, PrinterEmulator* printer);

}  // namespace sim
