#pragma once

#include <string_view>

class TComponent;

// Builds form (a layout's root, whose published fields and methods take the components and bind
// the events) from its stored layout text, one item per line:
//
//   object Form1: TForm1          the root: its class is the form's, its name the form's Name
//     Caption = 'Chatting'        a property or event of the object being read
//     object Edt_Msg: TEdit       a component owned by the form, created by its registered class
//       OnKeyPress = Edt_MsgKeyPress
//     end                         the component is handed to the form's field of its name
//   end
//
// Values are integers, strings ('it''s', with #NNN character codes between pieces), identifiers
// and sets ([fsBold, fsItalic]). Properties and events apply in stored order; once the whole text
// is read, every loaded component and then the form get Loaded.
//
// A malformed layout raises EReadError naming the line ("Error reading Form1 line 12: ..."), and
// so does an EReadError raised while a value is applied (a value of the wrong kind or out of
// range). A published field of the form that the layout leaves without a component is an error
// of the root's end line. Anything else that a component's constructor, setter or Loaded raises
// passes on unchanged.
void ReadComponentLayout(TComponent& form, std::string_view text);
