// QueryCondition.xml: the selection lists of the query tool (channels per
// product generation, goods and prices). Read for types 12 and 29; the
// generation-5 channel list is changed for type 30. The file is loaded,
// used and closed within one call. Not thread safe: main system thread.
#pragma once

#include "proto/records.h"
#include "framework/zelk_string.h"

// Fills all ten lists; true when the file was read.
bool ReadQueryCondition(KX_QueryCondition_Reply& reply);
// Fills m_vecChannel with the pel5Channel texts; true when the file was read.
// m_Error is left as it is.
bool SelectChannel(KX_SelectChannel_Reply& reply);
// Adds (2), deletes (1) or modifies (0) one pel5Channel entry and saves the
// file; true when it was saved. On failure error holds the reason.
bool HandleSelectChannel(KX_HandleSelectChannel_Request request, zelk::String& error);
