#pragma once

// The sidefile codec: names of every kind of sidefile, consolidated payloads
// and the read path. One header per topic; include this one for all of them.

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecBackLinks.h"
#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecFoldedRecords.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecLinkParsing.h"
#include "ClientFS/AttributeCodecLinkRecords.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/AttributeCodecMetadataPairs.h"
#include "ClientFS/AttributeCodecParseTrace.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "ClientFS/AttributeCodecTable.h"
