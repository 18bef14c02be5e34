# Read by ctest after the test programs have listed their tests. The tests that take longest, each
# with its time in seconds on two busy cores (the mean of two whole runs at the test command's job
# count), so that a run with no timing data of its own yet (a fresh build folder) starts them first
# instead of leaving one of them to run alone at the end (ctest orders the others by the times it
# measured in the folder, once it has some). A name that no test program lists any more is passed
# over; the list is a hint for the order and nothing else.
set(irvo_slow_tests
  ChatPipeline.SteadySlowReadersWithDefaultBuffersGetTheWholeAnswerAndTheWholeList 98
  MessageListPages.OrdinaryRequestsAreAnsweredBesideACrowdOfListReaders 95
  Ocr.ReadsATwelvePageScanInPageOrder 83
  FileWrite.WritesKeepTheByteOrderMarkAndReadsNeverShowIt 82
  LinkRace.AFolderSwappedForALinkWhileInUseIsRefusedNeverFollowed 81
  EmbrixIngestion.ProjectQuestionsSummarizeEachFileContentOnce 59
  Cl100kTokenizer.MatchesJsTiktokenOnGeneratedCorpus 54
  MessageListPages.ACrowdPastTheOpeningsIsAdmittedAndEachGetsTheWholeList 54
  Cl100kTokenizer.TwelveMegabyteWhiteSpaceRunsEncodeAsShortRunsShow 52
  CodePackRoundsChat.ARejectionTheRoundLimitAndAClientThatLeaves 51
  LocalUserTest.ConcurrentFirstCallsCreateOneUserAndAgreeOnItsId 51
  TextCase.LoweredPiecesFindWhatTheWholeLowerCaseFinds 51
  EmbeddedDb.TheClusterStopsWithItsLastUserAndNeverUnderAnother 49
  BridgeConversationTest.TitledBridgeConversationsOfOlderDatabasesStayOutsiders 46
  StalledClients.SteadySlowReadersWithDefaultBuffersKeepEveryStreamWhileNonReadersAreCut 46
  EmbrixIngestion.AReuploadRacingADeleteOfTheSameNameLeavesTheFileIngestedOrGone 45
  ExtractPdfText.HeavyModeKeepsAGoodTextLayerAndOcrOnlyWhenItIsPoor 43
  BridgeConversationTest.UpgradeMarksOnlyWhatABridgeAloneWrote 42
  StoreIndexesTest.EveryPlanGivesTheRowsAndOrderOfTheTablesAlone 40
  Guard.PathsHoldingNulAreRefusedByEveryRoadAndTouchNothing 39
  HeldCloudChat.ABurstPastTheLimitIsRefusedAtOnceWhileTheAdmittedTurnsRun 38
  ChatPipeline.EachAttachmentReachesTheModelAsAnImageOrAsTextWithItsNotes 36
  SummaryTest.TitleReplyIsCleanedAndCut 36
  DocumentGenerator.TemplateAsPdfKeepsTheFilledDocxAndListsThePdf 35
  EmbrixIngestion.ArchivingWhileFilesAreIngestedLeavesEachIngestedOrShownFailed 35
  MessageListPages.ALongContentCostsWorkInProportionToItsLength 35
  RelayedTurns.EachOriginKeepsToItsShareOfTheUsersMemoryAndMode 35
  DatabaseUnavailable.RequestsAnswer503WhileTheDatabaseIsDownAndTheServerRecoversByItself 34
  MessageListPages.TheListReadByPagesIsTheWholeListByteForByte 34
  DocumentGenerator.ConvertTakesTheNewestGeneratedDocxOrANamedOneInsideTheFolder 33
  ChatPipeline.AClientThatNeverReadsALongAnswerIsCutAndTheAnswerIsStoredWhole 32
  CodePackChat.IndexShowAndFindCommandsAnswerWithoutTheModel 32
  ConversationMessagesAnswer.IsTheMessageListWrittenCompact 32
  EmbrixChat.AClientThatLeavesAtAnyPointOfTheTurnKeepsItsAnswerStored 32
  SummaryTest.OnlyPlaceholderTitlesAreReplaced 32
  BestEffortExtraction.ATextCutByTheLimitIsMarked 31
  ConcurrentRequests.ManyMoreRequestsThanConnectionsAllSucceed 31
  IncludeLayers.AnIncludeAgainstTheOrderIsNamedAndFails 31
  PdfWriter.LayoutTimeGrowsLinearlyWithTheText 31
  ChatPipeline.AClientThatGoesWhileTheModelIsAskedCostsNeitherTheAnswerNorTheMemory 30
  ChatPipeline.TheMessageReachesTheStoreTheCloudAndTheMemoryAsSent 29
  EmbrixIngestion.EachKindOfUploadGivesItsTextChunksAndEmbeddingRequests 29
  ProjectLoop.FallbackQueriesRunOnlyWhenTheFirstPassFindsLittle 29
  RelayClientTest.AHeldFrameCutOffInItsWriteGoesOutWholeOnceOrIsDropped 29
  StalledClients.SteadyReadersSlowerThanTheirSocketDrainsKeepTheirAnswers 29
  EmbeddedDb.AClusterStartedByHandIsLeftRunning 28
  FactsTest.ReplyForms 28
  ConversationMessagesAnswer.ClientsThatLeaveCostAboutTheMessageAndEndTheWork 27
  Edit.FiltersAudioAndGif 27
  EmbrixIngestion.AnUploadIsIngestedAndAProjectTurnGetsItsChunksAndTheSnippet 27
  Stitch.CrossfadeAndFadeJoins 27
  ConversationStoreTest.BlankEdgesReadAsInTheWholeContent 26
  Edit.ResizeByPresetOrSides 26
  EmbrixChat.RefusedAndAnswerlessCloudCallsEndTheAnswerWithTheirTextAndStoreNothing 26
  FileRead.FilesThatMarkTheirEncodingReadAsTheirText 26
  FileRead.WholeReadsAndLineWindows 26
  EmailDrafts.TheBodyIsMarkedOffAndTheSentSubjectIsTheOneLineShown 25
  Guard.PathsAreConfinedLexicallyAndByRealPath 25
  UploadNames.LongAndOddNamesAreStoredRegisteredAndReplacedByTheSameName 25
  ChatPipeline.AHugeMessageIsAnsweredBeforeItsVectorMemoryIsWritten 24
  CodePackChat.ApplyCommandsChangeTheWorkspaceFiles 24
  ConversationMessagesAnswer.ClientsThatNeverReadAreCutOffAndHoldNoWorker 24
  FindAndSearch.FindsByNameAndByPathPatternInsideTheRootOnly 24
  MessageListPages.ASlowReaderHoldsAboutAPageAndAPiece 24
  StalledClients.ClientsThatNeverReadALongStreamAreCutOffAfterTheStallTimeOut 24
  Stitch.PlainJoinCopiesMatchingClipsAndReencodesOthers 24
  EmbeddingsTest.ASilentServiceIsGivenUpAfterTwentySeconds 23
  EmbrixIngestion.AFailedIngestionWaitsForItsRetryAndAStartTakesUpWhatIsDue 23
  LargeMessageTurn.ItsPreparationReadsTheMessageAFewTimesAtMost 23
  SummaryTest.FailedSummaryRequestKeepsTheFormerSummary 23
  ConversationMessagesAnswer.ASteadyReaderSlowerThanItsSocketDrainsGetsTheWholeList 22
  ChatPipeline.ATurnOpensItsConnectionsOnceForEachStep 21
  CodePackRoundsChat.AScriptedSessionEditsTheWorkspaceAndStoresTheAnswer 21
  EmbeddedDb.ItsBufferPoolIsAQuarterOfTheMachinesMemoryWithinBoundsWhereFreeHugePagesHoldIt 21
  EmbrixChat.MissingKeyUnreachableCloudAndTheCodeRoadEndInTheErrorBlock 21
  Guard.WorkspaceRowAndRootFolder 21
  SummaryTest.EmptySummaryReplyStoresNothing 21
  Workbook.ReadsWhatLibreOfficeWrote 21
  DocumentGenerator.BodyTextBecomesOneDocxParagraphPerBlockEndingInABreak 20
  ExtractTextFromFile.ReadsADocumentThatLibreOfficeMade 20
  UploadNames.LargeUploadsAtOnceKeepTheNameRulesAndListOnlyWholeRows 20
)
set(irvo_listed_tests)
get_cmake_property(irvo_variables VARIABLES)
foreach(variable IN LISTS irvo_variables)
  if(variable MATCHES "^test_.*_TESTS$")
    list(APPEND irvo_listed_tests ${${variable}})
  endif()
endforeach()
list(LENGTH irvo_slow_tests irvo_count)
math(EXPR irvo_last "${irvo_count} - 1")
foreach(index RANGE 0 ${irvo_last} 2)
  math(EXPR cost_index "${index} + 1")
  list(GET irvo_slow_tests ${index} name)
  list(GET irvo_slow_tests ${cost_index} cost)
  list(FIND irvo_listed_tests ${name} found)
  if(found GREATER -1)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endforeach()
