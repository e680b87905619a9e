#pragma once

// The sidefile stores and the legacy conversion. One header per topic;
// include this one for all of them.

#include "ClientFS/AttributeStoreConversion.h"
#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreInterface.h"
#include "ClientFS/AttributeStoreLegacy.h"
#include "ClientFS/AttributeStoreMarkers.h"
#include "ClientFS/AttributeStoreSelection.h"
#include "ClientFS/AttributeStoreSplit.h"
#include "ClientFS/AttributeStoreViews.h"
