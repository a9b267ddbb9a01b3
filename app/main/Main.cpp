/*
 * Generates the program's entry point, through which JUCE creates and runs QuenoraApplication.
 */
#include "ui/QuenoraApplication.h"

START_JUCE_APPLICATION (QuenoraApplication)
