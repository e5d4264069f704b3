/*
 * Runs the gui functions against one in-memory window, with a test's script in place of the
 * operator. Each waitEvent() takes one step off the front of the script, applies it to the stored
 * controls and returns the event for it, so a step happens only when the program asks for its next
 * event. Both namespaces work on the same `state`, which lasts until reset(). A control must be
 * created before its text or tick is read, set or clicked.
 */
#include "tests/fakes/fake_gui.h"

#include "tests/fakes/journal.h"

#include <deque>

namespace {

struct FakeWindow {
    bool initializeFails = false;
    bool createWindowFails = false;
    bool alive = false;
    bool shutDown = false;
    std::map<int, fake_gui::ControlState> controls;
    std::deque<fake_gui::Step> script;
    std::vector<fake_gui::Message> messages;
    std::map<int, int> labels;
    std::vector<int> hidden;
    std::map<int, fake_gui::Offer> offers;
};

FakeWindow state;
// The one id createWindow() hands out. Only createControl() checks it; the other calls ignore the
// window they are given.
constexpr gui::WindowId TheWindow = 7;

void record(const std::string& call) { journal().push_back("gui:" + call); }

// at() throws std::out_of_range for an id that was never created, where [] would quietly make an
// empty control.
fake_gui::ControlState& control(int id) { return state.controls.at(id); }

}  // namespace

namespace fake_gui {

Step click(int id) { return {Step::Kind::Click, id, {}, {}}; }
// Typing goes to control 13, so that control must exist by the time waitEvent() reaches the step.
Step type(std::string text) { return {Step::Kind::Type, 13, std::move(text), {}}; }
Step close() { return {Step::Kind::Close, 0, {}, {}}; }
Step otherEvent() { return {Step::Kind::OtherEvent, 0, {}, {}}; }
Step action(std::function<void()> what) { return {Step::Kind::Action, 0, {}, std::move(what)}; }

Step pick(std::string text) { return {Step::Kind::Pick, 13, std::move(text), {}}; }

// Script, failures, controls and messages go together; the shared journal keeps its entries.
void reset() { state = FakeWindow{}; }
// Replaces whatever is left of an earlier script instead of adding to it.
void script(std::vector<Step> steps) { state.script.assign(steps.begin(), steps.end()); }
void failInitialize() { state.initializeFails = true; }
void failCreateWindow() { state.createWindowFails = true; }
const std::vector<Message>& messages() { return state.messages; }
const std::map<int, ControlState>& controls() { return state.controls; }
bool ticked(int id) { return control(id).ticked; }
std::string text(int id) { return control(id).text; }
bool windowAlive() { return state.alive; }
const std::map<int, int>& accessibleLabels() { return state.labels; }
const std::vector<int>& hiddenFromAccessibility() { return state.hidden; }
bool shutDown() { return state.shutDown; }
const std::map<int, Offer>& offers() { return state.offers; }

}  // namespace fake_gui

namespace gui {

bool initialize() {
    record("initialize");
    return !state.initializeFails;
}

WindowId createWindow(const WindowLook& look) {
    record("createWindow(" + std::string(look.title) + ")");
    // The attempt is already in the journal, but `alive` is not set, so createControl() refuses
    // afterwards.
    if (state.createWindowFails) return NoWindow;
    state.alive = true;
    return TheWindow;
}

bool createControl(WindowId window, const ControlRow& row) {
    // Tested before recording, so a refused control leaves no journal entry.
    if (window != TheWindow || !state.alive) return false;
    record("createControl(" + std::to_string(row.id) + ")");
    // Creating the same id again starts it over, with the row's text and no tick.
    state.controls[row.id] = fake_gui::ControlState{row, std::string(row.text), false};
    return true;
}

Event waitEvent() {
    // Every further call gives a close request too, so a loop that waits for one ends without a
    // close() step.
    if (state.script.empty()) return {EventKind::CloseRequest, 0};
    // Copied because pop_front() destroys the element, and an action may itself call script() and
    // replace the queue.
    const fake_gui::Step step = state.script.front();
    state.script.pop_front();
    switch (step.kind) {
    case fake_gui::Step::Kind::Click: {
        fake_gui::ControlState& target = control(step.control);
        if (target.row.kind == ControlKind::CheckBox || target.row.kind == ControlKind::ToggleButton)
            target.ticked = !target.ticked;
        record("click(" + std::to_string(step.control) + ")");
        return {EventKind::Activation, step.control};
    }
    case fake_gui::Step::Kind::Type:
        // Typing leaves no journal entry and no activation; the program learns of it by calling
        // getText().
        control(step.control).text = step.text;
        return {EventKind::Other, 0};
    case fake_gui::Step::Kind::Pick: {
        const auto offer = state.offers.find(step.control);
        if (offer == state.offers.end() || offer->second.source == nullptr) break;
        // Recorded before the source is called, so an entry the source writes itself, such as
        // "ports:list", comes after this one.
        record("listChoices(" + std::to_string(step.control) + ")");
        for (const Choice& choice : offer->second.source())
            if (choice.text == step.text) control(step.control).text = choice.text;
        break;
    }
    case fake_gui::Step::Kind::Close: return {EventKind::CloseRequest, 0};
    case fake_gui::Step::Kind::Action: step.action(); break;
    case fake_gui::Step::Kind::OtherEvent: break;
    }
    return {EventKind::Other, 0};
}

bool isTicked(WindowId, int id) { return control(id).ticked; }

void setTicked(WindowId, int id, bool ticked) {
    record("setTicked(" + std::to_string(id) + "," + (ticked ? "1" : "0") + ")");
    control(id).ticked = ticked;
}

std::string getText(WindowId, int id) { return control(id).text; }

void setText(WindowId, int id, std::string_view text) {
    record("setText(" + std::to_string(id) + "," + std::string(text) + ")");
    control(id).text = std::string(text);
}

void showMessage(WindowId owner, std::string_view title, std::string_view text, std::string_view detail) {
    record("showMessage");
    (void)owner;
    // Control 15 is read now, so the message keeps the tick and caption of this moment even if
    // they change later. It must exist, or control() throws.
    state.messages.push_back(
        {std::string(title), std::string(text), std::string(detail), control(15).ticked, control(15).text});
}

void labelControl(WindowId, int id, int label) { state.labels[id] = label; }
void hideFromAccessibility(WindowId, int id) { state.hidden.push_back(id); }

void offerChoices(WindowId, int id, ChoiceSource source, const ChoiceWording& wording) {
    // [] makes the offer on first use, so offerChoices() and explainText() may come in either
    // order and neither clears what the other set.
    fake_gui::Offer& offer = state.offers[id];
    offer.source = source;
    offer.menuItem = std::string(wording.menuItem);
    offer.noChoices = std::string(wording.noChoices);
}

void explainText(WindowId, int id, TooltipSource source) { state.offers[id].tooltip = source; }

// The controls stay, so a test can still read their last texts and ticks after the window is gone.
void destroyWindow(WindowId) {
    record("destroyWindow");
    state.alive = false;
}

void shutdown() {
    record("shutdown");
    state.shutDown = true;
}

}  // namespace gui
