/*
 * Defines the monitor's special members out of line; construction leaves both vectors empty.
 */
#include "app/SystemLoadMonitor.h"

SystemLoadMonitor::SystemLoadMonitor() = default;

SystemLoadMonitor::~SystemLoadMonitor() = default;

void SystemLoadMonitor::timerCallback()
{
}
