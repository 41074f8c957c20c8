"""One-line docstrings that the stubs give the classes and functions whose
module publishes none, so that an editor shows what each is for.

They go into the stubs only. A module keeps the docstrings it publishes, and
its missing ones: a card class's docstring is its agent's instructions (a
record class without one carries the constructor signature that dataclass
writes, and that is what its agent reads), so a card class gets a docstring
here, never at run time.
"""

# The card protocol, on every card class that defines it: method name -> text.
CARD_METHODS = {
    "generate": "The card's content document: its type tag under \"card\", its camelCase fields under \"data\".",
    "children": "The card and the cards it holds, flattened, as the child lookups walk them.",
    "clear": "The card's reset hook: a container passes it on to the card it holds.",
    "get_supported_events": "The names of the events this card can send, for the start-up report.",
}

# (module, qualified name) -> text.
DOCSTRINGS = {
    # zindora.fields.card
    ("zindora.fields.card", "Card"): (
        "Base of every card: content documents, child lookup, input, events, JSON Patch compilation and agents."),
    ("zindora.fields.card", "Card.as_agent"): (
        "An agent that fills in this card class's fields from a design link or a description of a component."),
    ("zindora.fields.card", "Card.diff"): "The JSON Patch that turns this card's content document into the other's.",
    ("zindora.fields.card", "Card.apply_patch"): "This card's content document with the JSON Patch applied.",
    ("zindora.fields.card", "Card.fill"): (
        "Set the attributes of the children that data's keys name, on the card or a copy; its document or the card."),
    ("zindora.fields.card", "Card.aparse_all"): "Parse each input child's value in data by its name, awaiting each.",
    ("zindora.fields.card", "Card.parse_all"): "Parse each input child's value in data by its name.",
    ("zindora.fields.card", "Card.set_output"): "Set the card's attributes from the dictionary's keys and values.",
    ("zindora.fields.card", "Card.get_child_mapping"): "The cards of children() by their name.",
    ("zindora.fields.card", "Card.get_child_type_mapping"): "The cards of children() by their class, when that is a custom card type.",
    ("zindora.fields.card", "Card.get_input_child_mapping"): "The input cards of children() by their name.",
    ("zindora.fields.card", "Card.get_legacy_input_child_mapping"): (
        "The input cards of children() by their name, as input_child_loc reads them."),
    ("zindora.fields.card", "Card.child_loc"): (
        "A new dictionary of the cards of children(): by name, then by class for custom card types."),
    ("zindora.fields.card", "Card.input_child_loc"): "A new dictionary of the input cards of children() by name.",
    ("zindora.fields.card", "Card.get_child_by_name"): "The card named name among children(), or None.",
    ("zindora.fields.card", "Card.get_input_child_by_name"): "The input card named name among children(), or None.",
    ("zindora.fields.card", "Card.copy"): "A deep copy of the card, of the card's own class.",
    ("zindora.fields.card", "Card.replaced"): "A new card of the same class with the given fields replaced.",
    ("zindora.fields.card", "Card.create_event"): "The event event_name with its payload, on this card's channel.",
    ("zindora.fields.card", "Card.is_custom_card_type"): (
        "Whether card_type is a card class of your own: the next class in its MRO is a card record."),
    ("zindora.fields.card", "Card.redirect_url"): "The address to with the keywords as its query string, or to unchanged.",
    ("zindora.fields.card", "Card.debug"): "Serve this card alone on a debug page until the server stops.",
    ("zindora.fields.card", "InputCard"): "A card that parses the value submitted for it (by default unchanged).",
    ("zindora.fields.card", "InputCard.parse"): "The value submitted for this card, parsed.",
    ("zindora.fields.card", "InputCard.aparse"): "The value submitted for this card, parsed, awaitable.",
    # zindora.fields.common
    ("zindora.fields.common.compiled", "CompiledCard"): (
        "A card sent as a JSON Patch against the base document of the card it wraps."),
    ("zindora.fields.common.compiled", "CompiledCard.__post_init__"): "Compile the wrapped card's document now as the base.",
    ("zindora.fields.common.compiled", "CompiledCard.compile"): "The base: the CardCompilation made at construction.",
    ("zindora.fields.common.glosset", "HTMLEmbedCard.create_update_event"): "The \"update\" event: show the markup value.",
    ("zindora.fields.common.glosset", "HTMLEmbedCard.create_initialize_ai_event"): (
        "The \"initializeAI\" event: hand the front end an ephemeral key."),
    ("zindora.fields.common.glosset", "HTMLEmbedCard.create_generate_using_ai_event"): (
        "The \"generateUsingAI\" event: a prompt, with an optional ephemeral key."),
    ("zindora.fields.common.glosset", "phtml"): "An HTMLEmbedCard named name showing the markup content.",
    ("zindora.fields.common.glosset", "ptext"): (
        "An HTMLEmbedCard of the markup in a BoxCard with the style sx, named name + \"_box\"."),
    ("zindora.fields.common.glosset", "plink"): "The card in a BoxCard that links to url.",
    ("zindora.fields.common.lumisk", "ImageEmbedCard"): "A card that shows one image given by its source, with a style.",
    ("zindora.fields.common.lumisk", "ImageEmbedCard.create_update_event"): "The \"update\" event: show the image src.",
    ("zindora.fields.common.lumisk", "ImageEmbedCard.pil2src"): "A Pillow image as a JPEG data URL, for src.",
    ("zindora.fields.common.lumisk", "pimage"): "An ImageEmbedCard named name showing src with the style sx.",
    ("zindora.fields.common.sigrune", "SigruneCard"): (
        "A card of events only: notifications, alerts, logs, redirects and reloads in the browser."),
    ("zindora.fields.common.sigrune", "SigruneCard.alert"): "The \"alert\" event, closing after 5 seconds by default.",
    ("zindora.fields.common.sigrune", "SigruneCard.reload"): "The \"reload\" event for the current page.",
    ("zindora.fields.common.sigrune", "SigruneCard.log"): "The \"log\" event with data as its payload.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_toast_event"): "The \"toast\" event: a short message.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_alert_event"): "The \"alert\" event: a message that closes by itself.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_push_notification_event"): (
        "The \"push\" event: a notification with a title, a subtitle and a message."),
    ("zindora.fields.common.sigrune", "SigruneCard.create_reload_event"): "The \"reload\" event: reload the page, or load to.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_redirect_event"): "The \"redirect\" event: go to the address to.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_log_event"): "The \"log\" event with data as its payload.",
    ("zindora.fields.common.sigrune", "SigruneCard.create_notify_event"): "The \"notify\" event: a system notification.",
    ("zindora.fields.common.veldrape", "URLBasedModalCard"): "Modals opened by address, each holding a card.",
    ("zindora.fields.common.veldrape", "URLBasedModalCard.create_open_modal_event"): (
        "The \"openModal\" event: open the modal modal_name."),
    ("zindora.fields.common.veldrape", "URLBasedModalCard.create_close_modal_event"): (
        "The \"closeModal\" event: close the open modal."),
    # zindora.fields.containers
    ("zindora.fields.containers.box", "BoxCard.__repr__"): "The box and its child, with the box's own fields.",
    ("zindora.fields.containers.fab", "FABCard"): "A floating action button in a page corner, holding cards.",
    ("zindora.fields.containers.pravine", "MotionBoxCard.create_shake_event"): "The \"shake\" event: shake the box.",
    ("zindora.fields.containers.pravine", "MotionBoxCard.__repr__"): "The box and its child, with the box's own fields.",
    ("zindora.fields.containers.table", "process_cell"): "A data frame's cell value as a table stores it.",
    ("zindora.fields.containers.table", "TableCard.set_df"): (
        "Fill headers, rows and row links from a pandas data frame."),
    ("zindora.fields.containers.table", "TableCard.create_add_row_event"): "The \"addrow\" event: add a row at the end.",
    ("zindora.fields.containers.table", "TableCard.create_del_row_event"): "The \"delrow\" event: delete the row idx.",
    ("zindora.fields.containers.table", "TableCard.create_clear_event"): "The \"clear\" event: empty the table.",
    ("zindora.fields.containers.table", "TableCard.create_insert_row_event"): (
        "The \"insertrow\" event: insert a row at idx."),
    # zindora.hub
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper"): (
        "A Centrifugo client with the emit of a Socket.IO server."),
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper.__init__"): "Wrap the Centrifugo client cio.",
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper.emit"): (
        "Publish data on the Centrifugo channel name + \"_\" + to; the publish result."),
    ("zindora.hub.checkpoint.cassomir", "download_file"): "Download a Mega link to cached_path.",
    # zindora.code.gen
    ("zindora.code.gen", "camel_to_snake"): "A camelCase name in snake_case.",
    ("zindora.code.gen", "snake_to_camel"): "A snake_case name as capitalised words run together.",
    ("zindora.code.gen", "handle_gen"): "Write an input card source file for each entry of a schema file.",
    # zindora.velmoor
    ("zindora.velmoor", "form2dict"): "A multi-valued form as a dictionary: one value, or the list of several.",
    ("zindora.velmoor", "FormParsingOptions"): "The limits the form endpoints parse request bodies with.",
    ("zindora.velmoor", "Web.__init__"): "An application of the pages, by path, with its settings.",
    ("zindora.velmoor", "Web.handle_cookies"): "A new dictionary of the keyword arguments.",
    ("zindora.velmoor", "Web.download_static_files"): "Make the front-end folder present, downloading it when missing.",
    ("zindora.velmoor", "Web.add_assets_directory"): "Record assets_path under storage_name in storage.",
    ("zindora.velmoor", "Web.run"): "Serve the application on host:port until the server stops.",
    ("zindora.velmoor", "Web.add_endpoints"): "Register every page's content, AJAX and form routes on app.",
    ("zindora.velmoor", "Web.get_app"): "Build and return the configured FastAPI application.",
    ("zindora.velmoor", "Web.get_centrifuge"): "A Centrifugo client with Socket.IO's emit, made every page's io.",
    ("zindora.velmoor", "Web.get_socketio"): "A Socket.IO server mounted on app, as every page's io.",
    ("zindora.velmoor", "Web.setup_broker"): "A hook for a message broker; nothing calls it.",
    ("zindora.velmoor", "Web.setup_cache"): "A hook for a cache; nothing calls it.",
    ("zindora.velmoor", "Web.setup_sio"): "Give every page the Socket.IO server io and handle its connections.",
    ("zindora.velmoor", "Web.setup_cio"): "Give every page the event sender io.",
    ("zindora.velmoor", "Web.make_send_content"): "The content endpoint of the page at page_path.",
    ("zindora.velmoor", "Web.make_send_content_typed"): (
        "The content endpoint of the page at page_path, parsing get_content's parameters."),
    ("zindora.velmoor", "Web.make_send_compiled_events"): "The compiled events endpoint of the page at page_path.",
    ("zindora.velmoor", "Web.make_send_compiled_events_typed"): (
        "The compiled events endpoint of the page at page_path, parsing its parameters."),
    ("zindora.velmoor", "Web.make_send_ajax_post_content"): "The AJAX POST endpoint that awaits handler with the form.",
    ("zindora.velmoor", "Web.make_send_ajax_post_content_typed"): (
        "The AJAX POST endpoint that awaits handler with its parameters parsed."),
    ("zindora.velmoor", "Web.make_send_ajax_get_content"): "The AJAX GET endpoint that awaits handler with the query.",
    ("zindora.velmoor", "Web.make_send_ajax_get_content_typed"): (
        "The AJAX GET endpoint that awaits handler with its parameters parsed."),
    ("zindora.velmoor", "Web.make_process_page_form"): "The form endpoint that awaits the page's process, then redirects.",
    ("zindora.velmoor", "Web.make_process_page_form_typed"): (
        "The form endpoint that awaits the page's process with its parameters parsed, then redirects."),
    ("zindora.velmoor", "Web.aggregate"): "Form or query data, nested by the aggregation rule.",
    ("zindora.velmoor", "Web.compile"): "Compile every page and write them as content.json into output_path.",
}
