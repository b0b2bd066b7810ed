// The imports of the study module (web_study.cpp). Each forwards to the
// page's study handlers in Module.page, set before the study starts.
mergeInto(LibraryManager.library, {
  page_study_wait: function (timeoutMs) {
    return Asyncify.handleSleep(function (wakeUp) { Module.page.studyWait(timeoutMs, wakeUp); });
  },
  page_study_next_control: function (framePointer) {
    var control = Module.page.studyNextControl();
    if (!control) return -1;
    HEAPF64[framePointer >> 3] = control.frame || 0;
    return control.kind;
  },
  page_study_shown: function (frame) { Module.page.studyShown(frame); },
  page_study_sound: function (plays, place, bytes, unheardFrames) {
    Module.page.studySound(plays !== 0, HEAPU8.slice(place, place + bytes), unheardFrames);
  },
});
