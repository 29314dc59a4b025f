// The data files the tool's requests read and edit, kept parsed between
// requests and parsed again when they changed, so an edit counts from the
// next request.
//
//   QueryCondition.xml     the selection lists of the query tool (channels per
//                          product generation, goods and prices): read for
//                          types 12 and 29; the generation-5 channel list is
//                          changed for type 30 (loaded afresh, saved whole)
//   QueryCurrentVersion.xml  the current version of the query tool (type 14)
//
// Owned by the service and used by one thread at a time (the lane that
// answers the requests without a database), so an edit is seen by every
// later read. Not thread safe.
#pragma once

#include "datafiles/cached_xml.h"
#include "framework/zelk_string.h"
#include "proto/records.h"

class Korvex_DataFiles {
 public:
  // Fills all ten lists; true when the file was read.
  bool ReadQueryCondition(KX_QueryCondition_Reply& reply);
  // Fills m_vecChannel with the pel5Channel texts; true when the file was read.
  // m_Error is left as it is.
  bool SelectChannel(KX_SelectChannel_Reply& reply);
  // Adds (2), deletes (1) or modifies (0) one pel5Channel entry and saves the
  // file; true when it was saved. On failure error holds the reason.
  bool HandleSelectChannel(KX_HandleSelectChannel_Request request, zelk::String& error);
  // Compares the tool's version with CurrentVersion of the file's Version
  // element; true when the current version was found.
  bool CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply);

 private:
  CachedXmlFile m_queryCondition;  // QueryCondition.xml
  CachedXmlFile m_currentVersion;  // QueryCurrentVersion.xml
};
