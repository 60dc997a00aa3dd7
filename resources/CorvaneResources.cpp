/*
 * Registers the corvane_gui and payload resource collections through one entry point.
 */
#include "CorvaneResources.h"

#include <QtGlobal>

static void initCollections()
{
    Q_INIT_RESOURCE(corvane_gui);
    Q_INIT_RESOURCE(payload);
}

void initCorvaneResources()
{
    initCollections();
}
